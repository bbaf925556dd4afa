/*
 * Passes the command line to run_encoder_program and returns its status.
 */
#include "encoder/run_driver.h"

int main(int argc, char** argv) { return run_encoder_program(argc, argv, console_hooks()); }
