// ZELTRAN: solution-equilibrium evaluation of titration data.
#include "control/main_loop.h"

int main(int argc, char** argv) { return zeltran::run_program(argc, argv); }
