// A build without the offline recogniser's library: dictation is not offered.
#include "speech/recogniser.hpp"

namespace velka::app {

RecogniserLoader builtInRecogniser() { return {}; }

}  // namespace velka::app
