// Contributors, rights shares and clearances on a real migrated database file: the audit
// wording, the validation report and its tolerance, and the clearance summary cut.
#include "services/rights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace rights = services::rights;
using models::AuditEvent;
using models::ClearanceStatus;
using models::RightsShareType;

// The helpers act on the fixture's project. share() defaults to a confirmed share held by "H", so
// a case only spells out what it is about.
struct RightsService : ServiceFixture {
    // Static because it only fills in a RightsShareFields and needs no fixture state.
    static rights::RightsShareFields fields(std::string holder, RightsShareType type, double pct, bool confirmed) {
        rights::RightsShareFields f;
        f.holder_name = std::move(holder);
        f.share_type = type;
        f.percentage = pct;
        f.confirmed = confirmed;
        return f;
    }
    models::RightsShare share(RightsShareType type, double pct, bool confirmed = true, std::string holder = "H") {
        // No user is passed, so the audit event of a share added here carries no user. The table's
        // std::nullopt rows rely on this.
        return rights::add_rights_share(s(), project.id, fields(std::move(holder), type, pct, confirmed));
    }
    models::Clearance clearance(const std::string& description) {
        rights::ClearanceFields f;
        // Every clearance made here is of type SAMPLE. Only the description varies, and the
        // description is what the summary checks look at.
        f.clearance_type = models::ClearanceType::SAMPLE;
        f.description = description;
        return rights::add_clearance(s(), project.id, f);
    }
};

TEST_F(RightsService, AuditEventsTable) {
    // Only this call and the calls below that pass user_id produce an event with a user. The
    // writer's share is added without one.
    auto label =
        rights::add_rights_share(s(), project.id, fields("Label Co", RightsShareType::MASTER, 50, false), user_id);
    auto writer =
        rights::add_rights_share(s(), project.id, fields("Writer", RightsShareType::COMPOSITION, 33.333, false));
    rights::update_rights_share_percentage(s(), label, 60, user_id);
    // Setting the same value again still writes a change event. Its summary reads "from 60.000% to
    // 60.0%".
    rights::update_rights_share_percentage(s(), label, 60);  // unchanged, still audited
    rights::update_rights_share_percentage(s(), writer, 33.3333);
    auto sample = clearance("Drum break from 'Funky'");
    rights::resolve_clearance(s(), sample, ClearanceStatus::CLEARED, user_id);

    struct Expected {
        std::string type, summary, entity_type;
        Uuid entity_id;
        std::optional<Uuid> user;
    };
    // The old value is printed from the stored column with three decimals, for example "50.000%".
    // A new value is printed as it was given, with at least one decimal: 60 becomes "60.0%" and
    // 33.3333 stays "33.3333%".
    const std::vector<Expected> expected = {
        {"rights.share_added", "Added master share for 'Label Co': 50.0%.", "RightsShare", label.id, user_id},
        {"rights.share_added", "Added composition share for 'Writer': 33.333%.", "RightsShare", writer.id,
         std::nullopt},
        {"rights.share_percentage_changed", "'Label Co' master share changed from 50.000% to 60.0% (explicit edit).",
         "RightsShare", label.id, user_id},
        {"rights.share_percentage_changed", "'Label Co' master share changed from 60.000% to 60.0% (explicit edit).",
         "RightsShare", label.id, std::nullopt},
        {"rights.share_percentage_changed",
         "'Writer' composition share changed from 33.333% to 33.3333% (explicit edit).", "RightsShare", writer.id,
         std::nullopt},
        {"rights.clearance_resolved", "Clearance 'Drum break from 'Funky'' marked cleared.", "Clearance", sample.id,
         user_id},
    };
    // The callback adds two checks to each row: every event has empty metadata, and its user
    // matches the row's user or its absence.
    ASSERT_NO_FATAL_FAILURE(expect_events(events(), expected, [](const AuditEvent& got, const Expected& row) {
        EXPECT_EQ(json_out::dumps(got.event_metadata), "{}");
        EXPECT_EQ(got.user_id, row.user);
    }));
    // Three decimals are kept.
    EXPECT_EQ(db::get<models::RightsShare>(s(), writer.id)->percentage.to_string(), "33.333");
    // 33.3333 is stored as "33.333", so storage keeps three decimals even though the audit summary
    // showed the four that were given.
    EXPECT_EQ(db::get<models::RightsShare>(s(), label.id)->percentage.to_string(), "60.000");
}

TEST_F(RightsService, SharesAndContributorsAreStoredAsGiven) {
    rights::ContributorFields ana;
    ana.name = " Ana ";
    ana.role = models::ContributorRole::WRITER;
    ana.email = "ana@example.com";
    // The name keeps its surrounding spaces because nothing trims it, and a new contributor starts
    // unapproved.
    auto c = rights::add_contributor(s(), project.id, ana);
    auto stored_c = *db::get<models::Contributor>(s(), c.id);
    EXPECT_EQ(stored_c.name, " Ana ");
    EXPECT_EQ(stored_c.role, models::ContributorRole::WRITER);
    EXPECT_FALSE(stored_c.approved);

    auto over_fields = fields("Ana", RightsShareType::MASTER, 150, false);
    over_fields.contributor_id = c.id;
    // Percentages above 100 and below 0 are accepted and stored. The only limit is what the column
    // can hold, and the contributor link is kept.
    auto over = rights::add_rights_share(s(), project.id, over_fields);
    auto below = share(RightsShareType::MASTER, -5, false, "Ana");
    EXPECT_EQ(db::get<models::RightsShare>(s(), over.id)->percentage.to_string(), "150.000");
    EXPECT_EQ(db::get<models::RightsShare>(s(), over.id)->contributor_id, c.id);
    EXPECT_EQ(db::get<models::RightsShare>(s(), below.id)->percentage.to_string(), "-5.000");

    // Values that no percentage column can hold are refused before anything is written.
    const auto count = db::count<models::RightsShare>(s());
    EXPECT_THROW(share(RightsShareType::MASTER, std::nan("")), ValueError);
    EXPECT_THROW(share(RightsShareType::MASTER, std::numeric_limits<double>::infinity()), ValueError);
    // 1e20 is finite but still refused. The check covers magnitude, not only NaN and infinity.
    EXPECT_THROW(share(RightsShareType::MASTER, 1e20), ValueError);
    // The update path refuses as well, and the stored 150.000 is left as it was.
    EXPECT_THROW(rights::update_rights_share_percentage(s(), over, std::nan("")), ValueError);
    EXPECT_EQ(db::count<models::RightsShare>(s()), count);
    EXPECT_EQ(db::get<models::RightsShare>(s(), over.id)->percentage.to_string(), "150.000");
}

// The report has one entry for each share type that has at least one share. Master comes before
// composition whatever order the shares were added in, and a project with no shares gives an empty
// report.
TEST_F(RightsService, ValidationTable) {
    struct Share {
        RightsShareType type;
        double pct;
        bool confirmed;
    };
    struct Entry {
        RightsShareType type;
        double total;
        bool is_100;
        bool all_confirmed;
        std::optional<std::string> warning;
    };
    const auto M = RightsShareType::MASTER;
    const auto C = RightsShareType::COMPOSITION;
    // The cases pin down the tolerance for 100%. 99.991 and 100.009 count as 100, while 99.99 and
    // 100.01 do not, so the allowed distance is at least 0.009 and below 0.01.
    const struct {
        const char* name;
        std::vector<Share> shares;
        std::vector<Entry> entries;
    } cases[] = {
        {"none", {}, {}},
        {"master 70+30 confirmed", {{M, 70, true}, {M, 30, true}}, {{M, 100.0, true, true, std::nullopt}}},
        {"master 60+30",
         {{M, 60, true}, {M, 30, true}},
         {{M, 90.0, false, true, "Master shares total 90.0%, not 100%."}}},
        {"composition unconfirmed",
         {{C, 60, true}, {C, 40, false}},
         {{C, 100.0, true, false, "Composition shares total 100% but are not all confirmed."}}},
        {"three thirds",
         {{M, 33.333, true}, {M, 33.333, true}, {M, 33.333, true}},
         {{M, 99.999, true, true, std::nullopt}}},
        {"33.3 alone", {{M, 33.3, true}}, {{M, 33.3, false, true, "Master shares total 33.3%, not 100%."}}},
        {"99.99 is off", {{M, 99.99, true}}, {{M, 99.99, false, true, "Master shares total 99.99%, not 100%."}}},
        {"100.01 is off", {{M, 100.01, true}}, {{M, 100.01, false, true, "Master shares total 100.01%, not 100%."}}},
        {"99.991 counts", {{M, 99.991, true}}, {{M, 99.991, true, true, std::nullopt}}},
        {"100.009 counts", {{M, 100.009, true}}, {{M, 100.009, true, true, std::nullopt}}},
        {"99.995 counts",
         {{M, 50, true}, {M, 49.995, false}},
         {{M, 99.995, true, false, "Master shares total 100% but are not all confirmed."}}},
        {"both types, composition first",
         {{C, 50, true}, {M, 100, true}, {C, 40, true}},
         {{M, 100.0, true, true, std::nullopt}, {C, 90.0, false, true, "Composition shares total 90.0%, not 100%."}}},
        {"composition only", {{C, 100, true}}, {{C, 100.0, true, true, std::nullopt}}},
    };
    // Each case makes its own project so that shares from earlier cases are not added into its
    // totals.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        project = services::catalog::create_project(s(), c.name);
        // share() writes into the fixture's project field, which was just replaced, so the shares
        // land in this case's project.
        for (const auto& sh : c.shares) share(sh.type, sh.pct, sh.confirmed);
        auto got = rights::validate_rights_shares(s(), project.id);
        ASSERT_EQ(got.size(), c.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].share_type, c.entries[i].type);
            // The doubles are compared exactly. Three shares of 33.333 must total exactly 99.999,
            // and 50 plus 49.995 must total exactly 99.995.
            EXPECT_EQ(got[i].total_percentage, c.entries[i].total);
            EXPECT_EQ(got[i].is_exactly_100, c.entries[i].is_100);
            EXPECT_EQ(got[i].all_confirmed, c.entries[i].all_confirmed);
            // When the total counts as 100, an unconfirmed share gives a warning that reads "100%"
            // instead of the raw total, as the 99.995 case shows.
            EXPECT_EQ(got[i].warning, c.entries[i].warning);
        }
    }
}

TEST_F(RightsService, ClearancesStartUnresolvedAndSummaryCutsAtSixtyCharacters) {
    std::string ascii;
    // 100 single-byte letters, cycling through a to z, so a cut at 60 characters is also a cut at
    // 60 bytes.
    for (int i = 0; i < 100; ++i) ascii += static_cast<char>('a' + i % 26);
    std::string accented;  // two bytes per character
    for (int i = 0; i < 100; ++i) accented += "\xc3\xa9";
    std::string mixed = std::string(59, 'x') + "\xf0\x9f\x8e\xb5" + "tail";  // the 60th is a four-byte note

    const struct {
        std::string description;
        std::string quoted;
    } cases[] = {
        {ascii, ascii.substr(0, 60)},
        {accented, accented.substr(0, 120)},
        {mixed, std::string(59, 'x') + "\xf0\x9f\x8e\xb5"},
        {"short", "short"},
        {std::string(60, 'y'), std::string(60, 'y')},
    };
    for (const auto& c : cases) {
        auto made = clearance(c.description);
        EXPECT_EQ(db::get<models::Clearance>(s(), made.id)->status, ClearanceStatus::UNRESOLVED);
        // Resolving writes an audit event whose summary names the status in lower case.
        rights::resolve_clearance(s(), made, ClearanceStatus::DENIED);
        // A descending rowid order picks the most recently written audit event, the one from the
        // resolve just above.
        auto last = db::select<AuditEvent>(s(), "ORDER BY rowid DESC LIMIT 1");
        EXPECT_EQ(last[0].summary, "Clearance '" + c.quoted + "' marked denied.");
    }

    // Resolving as "unresolved" still stamps the time, and every resolution stamps it anew.
    auto c = clearance("Vocal chop");
    // start is read before resolving, so resolved_at must not be earlier than it.
    const Timestamp start = utcnow();
    rights::resolve_clearance(s(), c, ClearanceStatus::UNRESOLVED);
    auto stored = *db::get<models::Clearance>(s(), c.id);
    ASSERT_TRUE(stored.resolved_at);
    EXPECT_GE(*stored.resolved_at, start);
    EXPECT_EQ(stored.status, ClearanceStatus::UNRESOLVED);
    const Timestamp first = *stored.resolved_at;
    rights::resolve_clearance(s(), c, ClearanceStatus::NOT_APPLICABLE);
    stored = *db::get<models::Clearance>(s(), c.id);
    // GE rather than GT, because the clock may not move between two close resolutions.
    EXPECT_GE(*stored.resolved_at, first);
    EXPECT_EQ(stored.status, ClearanceStatus::NOT_APPLICABLE);
    // The status appears under its raw name, not_applicable, with the underscore kept.
    EXPECT_EQ(events().back().summary, "Clearance 'Vocal chop' marked not_applicable.");
}

}  // namespace
}  // namespace corvalane
