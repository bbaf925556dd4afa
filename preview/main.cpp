#include "preview/preview.h"

#ifdef _WIN32
// SDL's header renames main for its SDLmain library (a WinMain for window-only
// programs); this one is a console program with a main of its own.
#undef main
#endif

int main(int argc, char** argv) {
    static PreviewState state;
    return run_encoder_program(argc, argv, preview_hooks(&state));
}
