/*
 * Provides one shared RegionalFormat with the default members, built on first use.
 */
#include "common/regional_format.h"

namespace kavix {

const RegionalFormat& englishFormat() {
    static const RegionalFormat kEnglish;
    return kEnglish;
}

}  // namespace kavix
