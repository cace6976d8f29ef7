#include "decoder.h"

int main(int argc, char** argv) { RunDecoder(argc, argv); }
