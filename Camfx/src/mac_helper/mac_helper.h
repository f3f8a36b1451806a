#pragma once

// The user folders the engine locates its files in.

#include <string>

// The user's documents folder; empty when it cannot be determined.
std::string GetDocumentPath();
// The per-user application data folder; empty when it cannot be determined.
std::string GetLogPath();
// The user's home folder; empty when it cannot be determined.
std::string GetHomeDir();
// Whether the model runtime may use every compute unit.
bool isSupportNPU();
