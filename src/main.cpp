// Process entry: the command-line program.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::puts("sorvanta-cli 0.63.0");
        return 0;
    }
    std::fputs("sorvanta-cli: the command line is not built yet\n", stderr);
    return 2;
}
