/*
 * Returns the result of run_program unchanged as the process exit code.
 */
#include "startup/program.h"

int main(int argc, char** argv) {
  return bootduet::startup::run_program(argc, argv);
}
