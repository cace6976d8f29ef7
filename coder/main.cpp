#include "coder.h"

int main(int argc, char** argv) { return RunCoder(argc, argv); }
