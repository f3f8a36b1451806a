#pragma once

// Marks a class or function that libcamfx exports to the programs linking
// it. Everything else in the library stays hidden; the library's objects
// are compiled with hidden visibility and this attribute opens the few
// declarations a program may call. Harmless in the programs themselves.
#define CAMFX_API __attribute__((visibility("default")))
