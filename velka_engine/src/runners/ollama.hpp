#pragma once
// The local model server (the Ollama HTTP interface): where it is, and whether it is there
// with which models. Readiness reports what the probe finds.

#include "base/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace velka {

// What the server offers, as a machine's readiness reports it.
struct OllamaReadiness {
    // The server answered its tags request with status 200.
    bool available = false;
    // The names of the models pulled on the server, in the server's order.
    std::vector<std::string> models;

    // {"available", "models"}.
    Json toJson() const;
    // "available" only when exactly true; the text entries of "models".
    static OllamaReadiness fromJson(const Json& json);
    bool operator==(const OllamaReadiness&) const = default;
};

// "VELKA_OLLAMA_URL" trimmed without one trailing "/", else "http://127.0.0.1:11434".
std::string ollamaUrl();

// How long the probe waits for the server's answer.
inline constexpr std::chrono::seconds kOllamaProbeLimit{3};

// GET `ollamaUrl()` + "/api/tags" within the limit. Never fails: any status but 200, a time-out,
// a refused connection or a body that is not JSON reads as not available.
boost::asio::awaitable<OllamaReadiness> probeOllama();

// The probe's reading of one answer: status and body.
OllamaReadiness readOllamaTags(unsigned status, const std::string& body);

}  // namespace velka
