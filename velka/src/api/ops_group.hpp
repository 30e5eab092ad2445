#pragma once
// What every group of the typed board API holds: the way back to its API.

namespace velka {

class BoardApi;

class OpsGroup {
public:
    explicit OpsGroup(BoardApi& api) : _api(api) {}
    OpsGroup(const OpsGroup&) = delete;
    OpsGroup& operator=(const OpsGroup&) = delete;

protected:
    BoardApi& _api;
};

}  // namespace velka
