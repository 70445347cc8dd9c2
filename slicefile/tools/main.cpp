// kldlptool: make, inspect and unpack slice files (see kldlptool.h).
#include "kldlptool.h"

#include <iostream>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return kldlptool::run(args, std::cout, std::cerr);
}
