// The console the program runs in.
#pragma once

// True when standard output is a terminal (where a progress line may be redrawn).
bool output_is_terminal();

// True when the console window closes as soon as the program ends, before its user
// could read it: on Windows, a program started by dropping a file onto it owns its
// console alone. False elsewhere.
bool console_closes_at_exit();
