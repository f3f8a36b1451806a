#include "main/startup.h"

int main(int argc, char** argv) { return Rureva::RunApplication(argc, argv); }
