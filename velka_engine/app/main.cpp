// velka-server: holds a board in a data folder and serves it, or joins a board as a worker.
#include <iostream>

int main() {
    std::cout << "velka-server: the engine's libraries are built; holding a board arrives with the server.\n";
    return 0;
}
