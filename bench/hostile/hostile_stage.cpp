#include "bench/hostile/hostile_stage.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace velmor::hostile {
namespace {

bool Run(const std::string& command) {
    return std::system(("timeout 10 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

Stage::Stage() {
    static int counter = 0;
    const std::string tag = std::to_string(getpid() % 100000) + "_" + std::to_string(counter++);
    hostNs_ = "vlh_h" + tag;
    attackNs_ = "vlh_a" + tag;
    const std::string hostEnd = "vhh" + tag;
    const std::string attackEnd = "vha" + tag;
    ready_ = Run("ip netns add " + hostNs_) && Run("ip netns add " + attackNs_) &&
             Run("ip -n " + hostNs_ + " link set lo up") &&
             Run("ip -n " + attackNs_ + " link set lo up") &&
             Run("ip link add " + hostEnd + " netns " + hostNs_ + " type veth peer name " +
                 attackEnd + " netns " + attackNs_) &&
             Run("ip -n " + hostNs_ + " addr add " + kHostAddress + "/16 dev " + hostEnd) &&
             Run("ip -n " + hostNs_ + " link set " + hostEnd + " up") &&
             Run("ip -n " + attackNs_ + " link set " + attackEnd + " up");
    std::string batch;
    for (int i = 1; i <= kAttackerAddresses; ++i) {
        batch += "addr add 10.77.1." + std::to_string(i) + "/16 dev " + attackEnd + "\n";
    }
    for (int i = 1; i <= kFreshAddresses; ++i) {
        batch += "addr add 10.77.3." + std::to_string(i) + "/16 dev " + attackEnd + "\n";
    }
    for (const char* owner : {kOwnerAddress, kCodeReaderAddress, kNewDeviceAddress}) {
        batch += std::string("addr add ") + owner + "/16 dev " + attackEnd + "\n";
    }
    const std::string file = "/tmp/" + attackNs_ + ".batch";
    FILE* out = std::fopen(file.c_str(), "w");
    if (out != nullptr) {
        std::fputs(batch.c_str(), out);
        std::fclose(out);
    }
    ready_ = ready_ && out != nullptr && Run("ip -n " + attackNs_ + " -batch " + file);
    std::remove(file.c_str());
}

Stage::~Stage() {
    Run("ip netns del " + hostNs_);
    Run("ip netns del " + attackNs_);
}

void Stage::EnterAttackers() const {
    const int fd = open(("/var/run/netns/" + attackNs_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        setns(fd, CLONE_NEWNET);
        close(fd);
    }
}

void Stage::InAttackers(const std::function<void()>& work) const {
    std::thread([&] {
        EnterAttackers();
        work();
    }).join();
}

}  // namespace velmor::hostile
