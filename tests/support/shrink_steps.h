#pragma once

#include <cstddef>
#include <vector>

namespace velmor::test {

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
