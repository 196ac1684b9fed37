#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/scenario/scenario_machine.h"
#include "tests/net/nat_network.h"
#include "tests/support/hang_limit.h"

namespace velmor::test {

// Punching works through both routers: B's router forwards the stream port to B once
// the peer has sent it UDP, which is what a punch does.
inline const PathNetwork kScenarioNetwork{
    "Scenario",
    {.randomPorts = false, .forwardStreamPortTo = "10.71.1.2", .forwardOnlyAfterUdp = true},
    {},
    false};

// What one machine showed and logged when it came up.
struct StartedMachine {
    std::string deviceId;    // nine digits, as the log names it
    std::string accessCode;  // six digits, as the machine's own window shows it
    std::string window;      // X window id of the main window
};

// Two people's machines, A (the viewer) and B (the host), each behind a home router of
// its own, and the signalling and relay server on the internet between them.
class TwoMachineScenario {
  public:
    // The machines' screenshots land in `outputFolder`.
    TwoMachineScenario(const PathNetwork& path, std::filesystem::path outputFolder)
        : network_(path),
          outputFolder_(std::move(outputFolder)),
          a(std::string("A"), network_.viewerMachine, 1600, 1000, outputFolder_),
          b(std::string("B"), network_.hostMachine, 1280, 800, outputFolder_) {
        std::cout << "Screenshots of this run: " << outputFolder_.string() << std::endl;
    }

    // What did not start (the network, a machine's screen or sound server); empty when
    // everything runs.
    std::string NotStarted() const {
        std::string missing = network_.Ready() ? "" : "the network did not come up; ";
        missing += a.NotStarted() + b.NotStarted();
        for (const auto& machine : more_) {
            missing += machine->NotStarted();
        }
        return missing;
    }
    RendezvousTestServer& Server() { return network_.server; }
    const std::filesystem::path& OutputFolder() const { return outputFolder_; }

    // Starts the application on `machine` with the scenario's server as its signalling
    // server, and checks what a person sees first: its window with its ID and access
    // code, and "Ready to accept" once the server has it registered.
    void Start(ScenarioMachine& machine, StartedMachine& started) {
        ASSERT_NO_FATAL_FAILURE(Launch(machine));
        ASSERT_NO_FATAL_FAILURE(WaitUntilStarted(machine, started));
    }

    // A machine to start and what it showed when it came up.
    struct Starting {
        ScenarioMachine& machine;
        StartedMachine& started;
    };
    // Start for each of `machines`, all launched before the first is waited for: one
    // machine's start does not depend on another's, and each spends much of it waiting.
    void StartTogether(std::initializer_list<Starting> machines) {
        for (const Starting& starting : machines) {
            ASSERT_NO_FATAL_FAILURE(Launch(starting.machine));
        }
        for (const Starting& starting : machines) {
            ASSERT_NO_FATAL_FAILURE(WaitUntilStarted(starting.machine, starting.started));
        }
    }

    // One more person's machine for scenarios with more than two people, behind a home
    // router of its own that forwards nothing (203.0.113.4 and up, LAN 10.71.3.0/24 and
    // up). It lives as long as the scenario; NotStarted() covers it.
    ScenarioMachine& AddMachine(const std::string& name, int screenWidth, int screenHeight) {
        const int index = static_cast<int>(more_.size());
        Router& router = network_.network.AddRouter(4 + index, 3 + index, {});
        more_.push_back(std::make_unique<ScenarioMachine>(
            name, network_.network.AddMachine(router), screenWidth, screenHeight, outputFolder_));
        return *more_.back();
    }

  private:
    void Launch(ScenarioMachine& machine) {
        ASSERT_TRUE(machine.SetDefault("rendezvous_server", NatNetwork::kServerAddress));
        ASSERT_TRUE(machine.Launch()) << machine.Name();
    }

    void WaitUntilStarted(ScenarioMachine& machine, StartedMachine& started) {
        const std::regex idLine(
            R"(DeviceIdentity initialized \(Device ID: (\d{3}) (\d{3}) (\d{3}))");
        std::smatch id;
        const std::string log = machine.WaitForLog("[UI] Dashboard up", kHangLimit);
        ASSERT_TRUE(std::regex_search(log, id, idLine)) << machine.Name() << ":\n" << log;
        started.deviceId = id[1].str() + id[2].str() + id[3].str();
        EXPECT_TRUE(Server().WaitForRegistration(started.deviceId, true, kHangLimit))
            << machine.Name() << " never registered with the signalling server";
        started.window = machine.WaitForWindow(kHangLimit);
        ASSERT_FALSE(started.window.empty()) << machine.Name() << " shows no window";
    }

    PathUnderTest network_;
    std::filesystem::path outputFolder_;

  public:
    ScenarioMachine a;
    ScenarioMachine b;

  private:
    // After a and b: machines end before the network they sit on.
    std::vector<std::unique_ptr<ScenarioMachine>> more_;
};

}  // namespace velmor::test
