#pragma once

// Holds a process, every thread of it, to a share of one core with a cpu cgroup of its
// own (v2's cpu.max where the unified hierarchy has the cpu controller, else v1's CFS
// quota), for as long as the object lives; the process then goes back to the hierarchy's
// root group and its group goes.
//
// The share is a floor as well as a ceiling: the group also gets the highest weight. At
// the default weight the scheduler weighs the whole group as one task against each task
// outside it, split over the cores its threads use, and on two cores busy with other
// work a held guest went up to 24 s without running at all, and a held host over 15 s:
// the other end rightly ended the session for silence.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

class CpuQuota {
  public:
    // `microsPer100ms` of every 100 ms: 10000 is a tenth of a core.
    CpuQuota(pid_t pid, int microsPer100ms) : pid_(pid) {
        const std::string name =
            "velmor-quota-" + std::to_string(getpid()) + "-" + std::to_string(pid);
        const std::string quota = std::to_string(microsPer100ms);
        if (HandsDownCpu("/sys/fs/cgroup/cgroup.subtree_control"))
            Place(std::filesystem::path("/sys/fs/cgroup") / name,
                  {{"cpu.max", quota + " 100000"}, {"cpu.weight", "10000"}});
        else if (std::filesystem::exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"))
            Place(std::filesystem::path("/sys/fs/cgroup/cpu") / name,
                  {{"cpu.cfs_period_us", "100000"},
                   {"cpu.cfs_quota_us", quota},
                   {"cpu.shares", "262144"}});
    }
    ~CpuQuota() { Lift(); }
    CpuQuota(const CpuQuota&) = delete;
    CpuQuota& operator=(const CpuQuota&) = delete;

    bool Held() const { return !group_.empty(); }
    // The process has the whole machine again.
    void Lift() {
        if (group_.empty())
            return;
        Write(group_.parent_path() / "cgroup.procs", std::to_string(pid_));
        std::error_code ignored;
        std::filesystem::remove(group_, ignored);
        group_.clear();
    }

  private:
    void Place(const std::filesystem::path& group,
               const std::vector<std::pair<std::string, std::string>>& limits) {
        std::error_code failed;
        if (!std::filesystem::create_directory(group, failed))
            return;
        for (const auto& [file, value] : limits) {
            if (!Write(group / file, value)) {
                std::filesystem::remove(group, failed);
                return;
            }
        }
        if (!Write(group / "cgroup.procs", std::to_string(pid_))) {
            std::filesystem::remove(group, failed);
            return;
        }
        group_ = group;
    }
    static bool HandsDownCpu(const std::filesystem::path& subtreeControl) {
        std::ifstream in(subtreeControl);
        std::string name;
        while (in >> name) {
            if (name == "cpu")
                return true;
        }
        return false;
    }
    static bool Write(const std::filesystem::path& file, const std::string& value) {
        std::ofstream out(file);
        out << value;
        out.flush();
        return out.good();
    }

    const pid_t pid_;
    std::filesystem::path group_;
};

}  // namespace velmor::test
