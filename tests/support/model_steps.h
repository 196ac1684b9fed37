#pragma once

// The steps of a model test, whatever the model: each step is one of the model's kinds
// (its `Kind`, whose last member is kCount), the actor that plays it and what it plays.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace velmor::test {

// Two bytes a step, as a fuzzer gives them: the kind and the actor (one of `actors`),
// then what.
template <typename Step>
std::vector<Step> StepsFromBytes(std::span<const uint8_t> bytes, uint8_t actors) {
    constexpr auto kKinds = static_cast<uint8_t>(Step::Kind::kCount);
    std::vector<Step> steps;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        steps.push_back({static_cast<typename Step::Kind>(bytes[i] % kKinds),
                         static_cast<uint8_t>(bytes[i] / kKinds % actors), bytes[i + 1]});
    }
    return steps;
}

// `count` steps from `seed`, each kind as often as its weight says.
template <typename Step>
std::vector<Step> RandomSteps(uint32_t seed, size_t count, uint8_t actors,
                              std::initializer_list<double> weights) {
    std::mt19937 random(seed);
    std::discrete_distribution<int> kind(weights);
    std::vector<Step> steps;
    for (size_t i = 0; i < count; ++i) {
        steps.push_back({static_cast<typename Step::Kind>(kind(random)),
                         static_cast<uint8_t>(random() % actors), static_cast<uint8_t>(random())});
    }
    return steps;
}

// Plays `steps` on `model`, checking its rules after each; the first broken, after the
// steps as the model played them.
template <typename Model, typename Step>
std::optional<std::string> PlaySteps(Model& model, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (std::optional<std::string> broken = model.Step(step)) {
            return "after " + model.Played() + ": " + *broken;
        }
    }
    return std::nullopt;
}

// The shortest sequence found that still `fails`: runs of steps, halving in length, are
// taken out of `steps` for as long as what is left fails. What a model test found is
// kept as this, a row a reader can follow.
template <typename Step, typename Fails>
std::vector<Step> ShrinkSteps(std::vector<Step> steps, Fails fails) {
    for (size_t run = steps.size() / 2; run >= 1; run = run > 1 ? run / 2 : 0) {
        for (size_t at = 0; at + run <= steps.size();) {
            std::vector<Step> shorter = steps;
            shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(at),
                          shorter.begin() + static_cast<std::ptrdiff_t>(at + run));
            if (fails(shorter)) {
                steps = std::move(shorter);
            } else {
                at += run;
            }
        }
    }
    return steps;
}

}  // namespace velmor::test
