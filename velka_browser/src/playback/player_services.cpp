#include "playback/player_services.hpp"

#include "playback/chrome.hpp"
#include "playback/pace_ledger.hpp"
#include "review/sift_rows.hpp"
#include "store/layout.hpp"

#include <memory>
#include <optional>

namespace velka::browser {

PlayerServices::PlayerServices()
    // The default slot owns a copier of its own, made on its first copy for the Chrome of the
    // engine it runs in: a test's services are made before any engine is there to hand it. The
    // engine's parts give theirs instead.
    : seedForRun([seeder = std::make_shared<std::optional<Seeder>>()](std::optional<std::string> startUrl,
                                                                      std::vector<Step> steps) {
          if (!*seeder) seeder->emplace(ControlledChrome::ofThisEngine());
          return (*seeder)->seedForRun(std::move(startUrl), std::move(steps));
      }),
      mayAct([](const std::string& file, const Clock& clock) {
          const pace::Verdict verdict = pace::mayAct(clock, file);
          return PaceVerdict{verdict.ok, verdict.why};
      }),
      // Opens and offers draw nothing; the ledger still asks for a source.
      note([gaps = std::make_shared<std::mt19937_64>(std::random_device{}())](const std::string& file, PaceAction action,
                                                                             const Clock& clock) {
          pace::note(clock, file, action == PaceAction::offer ? pace::PaceAction::offer : pace::PaceAction::open, *gaps);
      }),
      lockout([](const std::string& file, const std::string& reason, const Clock& clock) {
          return pace::clock(clock, pace::lockout(clock, file, reason).until);
      }),
      resolvePath([](const std::string& dataFolder, const std::string& pattern, const Json& values,
                     const PathNames& names) { return paths::resolvePath(dataFolder, pattern, values, names);
      }) {}

PlayerServices::SeedRun seedingBy(Seeder& seeder) {
    return [&seeder](std::optional<std::string> startUrl, std::vector<Step> steps) {
        return seeder.seedForRun(std::move(startUrl), std::move(steps));
    };
}

}  // namespace velka::browser
