// velka-server: holds a board in a data folder and serves it, or joins a board as a worker.
#include "start/engine_main.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) { return velka::engineMain(std::vector<std::string>(argv + 1, argv + argc)); }
