#include "decoder.h"

int main(int argc, char** argv) { return RunDecoder(argc, argv); }
