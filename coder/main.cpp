#include "coder.h"

int main(int argc, char** argv) { RunCoder(argc, argv); }
