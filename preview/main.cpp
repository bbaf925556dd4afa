#include "preview/preview.h"

int main(int argc, char** argv) {
    static PreviewState state;
    return run_encoder_program(argc, argv, preview_hooks(&state));
}
