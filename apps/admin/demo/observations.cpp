/*
 * Writes 40 pest observations with their photos and the links between the two, spread over the 60
 * days before today. It needs the workers, phases, greenhouses and varieties that earlier parts
 * left in the context. All random values come from the shared generator, so the same seed and date
 * give the same rows.
 */
#include <string>

#include "apps/admin/demo/context.h"
#include "apps/admin/demo/png.h"

namespace kavix::admin::demo {

// Pest-monitoring observations of the last weeks, most from the scout's handheld (identifiers
// from 100001), a few from a second device (from 200001), and photos linked to some of them.
void writeObservations(Context& c) {
    const Date today = c.options.today;
    TableRows ipm(c.sink, "LBR2", "IPM");
    TableRows photos(c.sink, "LBR2", "IPM_PHOTOS");
    TableRows links(c.sink, "LBR2", "IPM_PHOTOS_ID");
    // Shared with the other parts: one more or one fewer draw here changes each value drawn after
    // it.
    Random& rng = c.rng;
    int photoId = 500000;
    // The third worker reports everything, or the first in a smaller workforce; there must be at
    // least one.
    const int scout = c.workers.size() > 2 ? c.workers[2].number : c.workers.front().number;
    for (int n = 0; n < 40; ++n) {
        // The first 32 get 100001 to 100032, the last 8 get 200001 to 200008.
        const int id = n < 32 ? 100001 + n : 200001 + (n - 32);
        // Integer division drops the half days: n = 0 is 60 days ago, n = 39 gives -3 / 2 = -1,
        // yesterday.
        const Date day = addDays(today, -(40 - n) * 3 / 2);
        // Between 8:00:00 and 15:59:59, after the 7:00 start of the activity it is reported under.
        const Timestamp stamp = at(day, 8 * 3600 + rng.below(8 * 3600));
        const int phase = rng.pick(c.phases);
        const int cls = rng.between(1, 5);
        const int count = rng.between(0, 40);
        ipm.start()
            .set("IPMID", id)
            .set("IPMREF", "OBS-" + std::to_string(id))
            .set("IPMSTAMP", stamp)
            .set("IPMCLASS", cls)
            .set("IPMTYPE", rng.between(1, 8))
            .set("IPMSEVERITY", rng.between(1, 5))
            .set("IPMSCOPE", rng.between(1, 5))
            .set("IPMSCALE", 1)
            .set("IPMZONE", rng.between(1, 5))
            .set("IPMSTATUS", n < 30 ? 4 : rng.between(1, 3))
            .set("GREENHOUSE", c.phaseGreenhouse[phase])
            .set("PHASE", phase)
            .set("PATH", phase * 100 + rng.between(1, 8))
            .set("POST", rng.between(1, 6))
            .set("COMMENTS", count > 20
                                 ? "Counts rising on the sticky cards, check again in 3 days."
                                 : "Low numbers, within the threshold.")
            .set("DATA1", Decimal{static_cast<Int128>(count) * 1000, 11, 3})
            .set("DATAUNITS1", "per card")
            .set("DATA2", Decimal{static_cast<Int128>(rng.between(0, 100)) * 1000, 11, 3})
            .set("DATAUNITS2", "percent")
            .set("REPORTEDEMPLOYEE", scout)
            .set("REPORTEDACTIVITY", 109)
            .set("REPORTEDSTARTING", at(day, 7 * 3600))
            .set("BAY", rng.between(1, 10))
            .set("SECTION", rng.between(1, 4))
            .set("SUPERVISOR", rng.between(1, 5))
            .set("VARIETY", c.phaseVariety[phase])
            .set("MODIFIED", stamp)
            .set("MODIFIER", "SCOUT");
        // Goes with status 4 above; the later rows keep the null that start() put there.
        if (n < 30) ipm.set("RESOLUTION", "Released beneficials");
        ipm.emit();
        // Two, one and no pictures in turn, 41 in all, numbered from 500001.
        const int pictures = n % 3 == 0 ? 2 : (n % 3 == 1 ? 1 : 0);
        for (int p = 0; p < pictures; ++p) {
            ++photoId;
            // Made from the photo's number, not drawn, so pictures leave the generator alone.
            // Photo and thumbnail share it.
            const auto seed = c.options.seed ^ static_cast<std::uint64_t>(photoId);
            photos.start()
                .set("PHOTO_ID", photoId)
                .set("PHOTO", leafPhoto(seed, 96))
                .set("PHOTO_TN", leafPhoto(seed, 32))
                .set("MODIFIED", stamp)
                .set("MODIFIER", "SCOUT")
                .emit();
            links.start()
                .set("PHOTO_ID", photoId)
                .set("IPM_ID", id)
                .set("MODIFIED", stamp)
                .set("MODIFIER", "SCOUT")
                .emit();
        }
    }
    c.tally(ipm);
    c.tally(photos);
    c.tally(links);
}

}  // namespace kavix::admin::demo
