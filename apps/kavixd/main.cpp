#include <string>
#include <vector>

#include "daemon.h"

int main(int argc, char** argv) {
    // No session module class yet: the transport runs alone. Pass a factory here to serve one.
    return kavix::daemon::run(std::vector<std::string>(argv + 1, argv + argc), {});
}
