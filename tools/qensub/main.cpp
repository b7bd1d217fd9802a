// qensub: command-line client of the SDK.
#include <cstdio>

int main() {
    std::puts("qensub: nothing to do yet");
    return 0;
}
