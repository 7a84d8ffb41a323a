// The program velmora. Until the start form exists it only says so.
#include <cstdio>

int main() {
    std::fputs("velmora: the start form is not built yet.\n", stderr);
    return 0;
}
