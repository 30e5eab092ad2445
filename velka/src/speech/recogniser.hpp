#pragma once
// What recognises speech for dictation: a model loaded from the model folder that turns one
// window of samples into text. The worker thread alone loads and uses it.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velka::app {

class Recogniser {
public:
    virtual ~Recogniser() = default;
    // The text heard in one window of 16 kHz samples in [-1, 1]. Throws with the reason when
    // recognition fails.
    virtual std::string recognise(std::span<const float> window) = 0;
};

// Loads the model of a complete model folder; throws with the reason when it cannot.
using RecogniserLoader = std::function<std::unique_ptr<Recogniser>(const std::filesystem::path& modelFolder)>;

// The recogniser this build offers; empty when the build has none.
RecogniserLoader builtInRecogniser();

// The threads the recogniser computes with: half the processors, from one to four.
int recogniserThreads(unsigned processors);

// Everything heard in a block: the text of each window, trimmed, the empty ones left out,
// joined by single spaces, with every run of white space made one space.
std::string transcribe(Recogniser& recogniser, std::span<const float> samples);

}  // namespace velka::app
