// The catalog service on a real migrated database file: internal codes, project creation,
// updates and state changes with their audit events, tags, listing and artists/tracks.
#include "services/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "support/db.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace catalog = services::catalog;
using models::AuditEvent;
using models::Project;
using models::ProjectState;

// Fixture on a session-backed database that inserts one user for each test, so audit events can
// carry a user id.
struct CatalogService : testsupport::SessionTest {
    Uuid user_id;

    void SetUp() override {
        SessionTest::SetUp();
        user_id = testsupport::insert_user(s()).id;
    }

    std::vector<AuditEvent> events() { return db::select<AuditEvent>(s(), "ORDER BY rowid"); }
    // Reads the stored row back by id, so assertions see what was persisted and not the caller's
    // in-memory copy. It dereferences without a check, so the row must exist.
    Project reload(const Project& p) { return *db::get<Project>(s(), p.id); }
    std::vector<std::string> codes(const std::vector<Project>& projects) {
        std::vector<std::string> out;
        for (const auto& p : projects) out.push_back(p.internal_code);
        return out;
    }
};

TEST_F(CatalogService, InternalCodesAreSequentialPaddedAndNeverCut) {
    // Numbers are padded to four digits; larger numbers keep all their digits and are never cut.
    EXPECT_EQ(catalog::format_internal_code(1), "PRJ-0001");
    EXPECT_EQ(catalog::format_internal_code(42), "PRJ-0042");
    EXPECT_EQ(catalog::format_internal_code(10000), "PRJ-10000");

    EXPECT_EQ(catalog::next_internal_code(s()), "PRJ-0001");
    std::vector<Project> made;
    for (int i = 1; i <= 6; ++i) made.push_back(catalog::create_project(s(), "P" + std::to_string(i)));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(made[i].internal_code, catalog::format_internal_code(i + 1));

    // With PRJ-0001 and PRJ-0002 gone, four rows remain: count + 1 would be PRJ-0005, still in use.
    db::remove(s(), made[0]);
    db::remove(s(), made[1]);
    // The next code is one past the highest numeric PRJ code. With PRJ-0006 still the highest,
    // that gives PRJ-0007 even though only four rows remain.
    EXPECT_EQ(catalog::next_internal_code(s()), "PRJ-0007");
    EXPECT_EQ(catalog::create_project(s(), "P7").internal_code, "PRJ-0007");

    // Codes of another form do not steer the sequence.
    Project odd;
    // The same object is inserted twice, under PRJ-12AB and then OLD-5000. Neither is PRJ followed
    // by digits only, so the next code stays one past PRJ-0007.
    odd.internal_code = "PRJ-12AB";
    odd.working_title = "Odd";
    db::insert(s(), odd);
    odd.id = Uuid{};
    odd.internal_code = "OLD-5000";
    db::insert(s(), odd);
    EXPECT_EQ(catalog::next_internal_code(s()), "PRJ-0008");

    Project high;
    high.internal_code = "PRJ-9999";
    high.working_title = "High";
    db::insert(s(), high);
    // A code of PRJ-9999 makes the next one PRJ-10000, widening to five digits instead of wrapping
    // or truncating.
    EXPECT_EQ(catalog::next_internal_code(s()), "PRJ-10000");
    EXPECT_EQ(catalog::create_project(s(), "Wide").internal_code, "PRJ-10000");
    EXPECT_EQ(catalog::next_internal_code(s()), "PRJ-10001");
}

TEST_F(CatalogService, CreateProjectTrimsTitleSetsDefaultsAndFields) {
    Project p =
        catalog::create_project(s(), "  Night Drive  ", std::nullopt, user_id,
                                {{"genre", "Synthwave"}, {"bpm", 120}, {"musical_key", "Am"}, {"mood", nullptr}});
    Project stored = reload(p);
    EXPECT_EQ(stored.working_title, "Night Drive");
    EXPECT_EQ(stored.internal_code, "PRJ-0001");
    EXPECT_EQ(stored.state, ProjectState::IDEA);
    EXPECT_EQ(stored.time_signature, "4/4");
    EXPECT_TRUE(stored.featured_artists.empty());
    EXPECT_EQ(stored.sample_clearance_status, models::ClearanceStatus::NOT_APPLICABLE);
    EXPECT_EQ(stored.genre, "Synthwave");
    ASSERT_TRUE(stored.bpm);
    EXPECT_EQ(stored.bpm->to_string(), "120.00");
    EXPECT_EQ(stored.musical_key, "Am");
    EXPECT_FALSE(stored.mood);

    // Creation refuses an unknown column, a state given as a field, and a bpm that is not numeric.
    // The count of 1 shows that none of the refused creations inserted a row.
    EXPECT_THROW(catalog::create_project(s(), "X", std::nullopt, std::nullopt, {{"no_such_column", 1}}), ValueError);
    EXPECT_THROW(catalog::create_project(s(), "X", std::nullopt, std::nullopt, {{"state", "MIX"}}), ValueError);
    EXPECT_THROW(catalog::create_project(s(), "X", std::nullopt, std::nullopt, {{"bpm", "fast"}}), ValueError);
    EXPECT_EQ(db::count<Project>(s()), 1);
}

// Every audit event of the catalog, word for word, with its entity and metadata.
TEST_F(CatalogService, AuditEventsTable) {
    models::Artist artist = catalog::create_artist(s(), "  Aurora Fields ", user_id);
    Project p = catalog::create_project(s(), "  Night Drive  ", artist.id, user_id, {{"genre", "Pop"}});
    // The genre is already Pop, so only working_title counts as changed, in both the summary and
    // the metadata.
    catalog::update_project(s(), p, {{"genre", "Pop"}, {"working_title", "Night Drive II"}}, user_id);
    // The note appears in the metadata, and the "note" key is written as null when no note is
    // given. The user on each event is exactly the one passed, which is null here.
    catalog::change_project_state(s(), p, ProjectState::MIX, std::nullopt, std::string("first mix"));
    catalog::change_project_state(s(), p, ProjectState::RELEASED);
    // A state can move back from RELEASED to IDEA, so no forward-only order is enforced.
    catalog::change_project_state(s(), p, ProjectState::IDEA, user_id);

    struct Expected {
        std::string type, summary, entity_type;
        Uuid entity_id;
        std::string metadata;
        std::optional<Uuid> user;
    };
    const std::vector<Expected> expected = {
        {"artist.created", "Artist 'Aurora Fields' created.", "Artist", artist.id, "{}", user_id},
        {"project.created", "Project 'Night Drive' (PRJ-0001) created.", "Project", p.id, "{}", user_id},
        {"project.updated", "Project 'Night Drive II' updated fields: working_title.", "Project", p.id,
         R"({"changed_fields": ["working_title"]})", user_id},
        {"project.state_changed", "Project 'Night Drive II' moved from IDEA to MIX.", "Project", p.id,
         R"({"from": "IDEA", "to": "MIX", "note": "first mix"})", std::nullopt},
        {"project.state_changed", "Project 'Night Drive II' moved from MIX to RELEASED.", "Project", p.id,
         R"({"from": "MIX", "to": "RELEASED", "note": null})", std::nullopt},
        {"project.state_changed", "Project 'Night Drive II' moved from RELEASED to IDEA.", "Project", p.id,
         R"({"from": "RELEASED", "to": "IDEA", "note": null})", user_id},
    };
    // expect_events pairs each stored event with one row; the lambda adds checks for the metadata
    // JSON, the user and the absent IP address.
    ASSERT_NO_FATAL_FAILURE(expect_events(events(), expected, [](const AuditEvent& got, const Expected& row) {
        EXPECT_EQ(json_out::dumps(got.event_metadata), row.metadata);
        EXPECT_EQ(got.user_id, row.user);
        EXPECT_FALSE(got.ip_address);
    }));
}

TEST_F(CatalogService, UpdateProjectAuditsOnlyRealChangesInCallerOrder) {
    Project p = catalog::create_project(s(), "Song", std::nullopt, std::nullopt,
                                        {{"genre", "Pop"}, {"bpm", "120.00"}, {"featured_artists", {"A", "B"}}});
    p = reload(p);
    const Timestamp before = p.updated_at;

    // Equal by value: 120 against a stored 120.00, the same list, an absent value against null.
    catalog::update_project(s(), p,
                            {{"bpm", 120},
                             {"genre", "Pop"},
                             {"featured_artists", {"A", "B"}},
                             {"mood", nullptr},
                             {"not_a_column", "x"},
                             {"id", Uuid::generate().hex()}});
    // Every pair is equal by value, and the unknown key and the id key are ignored without error.
    // So nothing is written, updated_at stays put, and no event is added. create_project, by
    // contrast, throws on an unknown column.
    EXPECT_EQ(reload(p).updated_at, before);
    EXPECT_EQ(events().size(), 1u);  // the creation only

    // The changed fields are listed in the order the caller gave them. The unchanged genre and the
    // unknown "bogus" are left out, and reordering the featured artists counts as a change.
    catalog::update_project(s(), p,
                            {{"mood", "Dark"},
                             {"bogus", 1},
                             {"working_title", "Song 2"},
                             {"bpm", 121.5},
                             {"genre", "Pop"},
                             {"featured_artists", {"B", "A"}},
                             {"release_date", "2026-07-19"},
                             {"explicit_status", "clean"}});
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].summary,
              "Project 'Song 2' updated fields: mood, working_title, bpm, featured_artists, release_date, "
              "explicit_status.");
    EXPECT_EQ(json_out::dumps(ev[1].event_metadata),
              R"({"changed_fields": ["mood", "working_title", "bpm", "featured_artists", "release_date", )"
              R"("explicit_status"]})");
    Project stored = reload(p);
    EXPECT_EQ(stored.mood, "Dark");
    // 121.5 is stored with two decimal places, as "121.50".
    EXPECT_EQ(stored.bpm->to_string(), "121.50");
    EXPECT_EQ(stored.featured_artists, (db::StringList{"B", "A"}));
    EXPECT_EQ(stored.release_date, Date::from_ymd(2026, 7, 19));
    EXPECT_EQ(stored.explicit_status, models::ExplicitStatus::CLEAN);

    // Null clears; values are stored untrimmed.
    catalog::update_project(s(), p, {{"mood", nullptr}, {"genre", "  pop "}});
    stored = reload(p);
    EXPECT_FALSE(stored.mood);
    EXPECT_EQ(stored.genre, "  pop ");

    // A value of the wrong kind is refused and leaves the project and the log alone.
    const size_t count = events().size();
    // genre is valid but energy is not, so the whole update is refused. No field is applied,
    // either to the stored row or to the in-memory p, and no event is logged.
    EXPECT_THROW(catalog::update_project(s(), p, {{"genre", "Rock"}, {"energy", "high"}}), ValueError);
    EXPECT_THROW(catalog::update_project(s(), p, {{"explicit_status", "sometimes"}}), ValueError);
    // working_title cannot be cleared with null, unlike optional fields such as mood.
    EXPECT_THROW(catalog::update_project(s(), p, {{"working_title", nullptr}}), ValueError);
    EXPECT_EQ(p.genre, "  pop ");
    EXPECT_EQ(reload(p).genre, "  pop ");
    EXPECT_EQ(events().size(), count);
}

TEST_F(CatalogService, StateChangesAnyToAnyAndNothingWhenUnchanged) {
    Project p = reload(catalog::create_project(s(), "X"));
    const Timestamp before = p.updated_at;
    // Setting the current state, whether by enum or by its name, is a no-op with no write and no
    // event.
    catalog::change_project_state(s(), p, ProjectState::IDEA);
    catalog::change_project_state(s(), p, std::string_view("IDEA"));
    EXPECT_EQ(reload(p).updated_at, before);
    EXPECT_EQ(events().size(), 1u);

    catalog::change_project_state(s(), p, ProjectState::ARCHIVED);
    catalog::change_project_state(s(), p, std::string_view("ON_HOLD"));
    catalog::change_project_state(s(), p, ProjectState::MIX);
    EXPECT_EQ(reload(p).state, ProjectState::MIX);
    // Three real changes plus the creation make four events.
    EXPECT_EQ(events().size(), 4u);

    try {
        // State names are case-sensitive, so a lower-case "mix" is rejected with this exact
        // message.
        catalog::change_project_state(s(), p, std::string_view("mix"));
        FAIL() << "expected InvalidStateTransition";
    } catch (const InvalidStateTransition& e) {
        EXPECT_STREQ(e.what(), "Unknown project state: mix");
    }
    // An enum value outside the defined states is rejected the same way, and the state is left as
    // it was.
    EXPECT_THROW(catalog::change_project_state(s(), p, static_cast<ProjectState>(12)), InvalidStateTransition);
    EXPECT_EQ(reload(p).state, ProjectState::MIX);
}

TEST_F(CatalogService, TagsMatchWithoutCaseAndLinkOnce) {
    models::Tag rock = catalog::get_or_create_tag(s(), "Rock", std::string("genre"));
    // The lookup matches the trimmed name without regard to case. The existing tag's name and
    // category are kept, and the new category is ignored.
    models::Tag again = catalog::get_or_create_tag(s(), " rock ", std::string("other"));
    EXPECT_EQ(again.id, rock.id);
    EXPECT_EQ(again.name, "Rock");
    EXPECT_EQ(again.category, "genre");
    models::Tag lofi = catalog::get_or_create_tag(s(), " Lo-Fi ");
    EXPECT_EQ(lofi.name, "Lo-Fi");
    EXPECT_NE(lofi.id, rock.id);

    Project p = catalog::create_project(s(), "Tagged");
    const Timestamp before = reload(p).updated_at;
    // Names that differ only in case collapse to one link, and blank names are dropped. Ambient is
    // created as a new tag, giving three links in the given order and three tags in all.
    catalog::set_project_tags(s(), p, {"rock", "Rock", "  ", "", "LO-FI", "Ambient"});
    auto links = db::select<models::ProjectTag>(s(), "WHERE project_id = ? ORDER BY rowid", p.id);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].tag_id, rock.id);
    EXPECT_EQ(links[1].tag_id, lofi.id);
    EXPECT_EQ(db::count<models::Tag>(s()), 3);

    // An empty list removes all links but keeps the tags. The project's updated_at and the audit
    // log are untouched.
    catalog::set_project_tags(s(), p, {});
    EXPECT_EQ(db::count<models::ProjectTag>(s()), 0);
    EXPECT_EQ(db::count<models::Tag>(s()), 3);
    EXPECT_EQ(reload(p).updated_at, before);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(CatalogService, ListProjectsFiltersCombineAndSearchIsLiteral) {
    models::Artist a = catalog::create_artist(s(), "A");
    models::Artist b = catalog::create_artist(s(), "B");
    std::vector<Project> ps;
    for (int i = 1; i <= 10; ++i)
        ps.push_back(catalog::create_project(s(), "Song " + std::to_string(i), i % 2 ? a.id : b.id));
    Project night = catalog::create_project(s(), "Night Drive", a.id);  // PRJ-0011
    Project pct = catalog::create_project(s(), "100% Love", b.id);      // PRJ-0012
    Project under = catalog::create_project(s(), "my_song", b.id);      // PRJ-0013
    // Song 4, which is PRJ-0004, gets a final title containing "night" inside "Midnight", so
    // search must match final titles too.
    catalog::update_project(s(), ps[3], {{"final_title", "Midnight Run"}});
    catalog::change_project_state(s(), night, ProjectState::MIX);
    catalog::change_project_state(s(), ps[3], ProjectState::MIX);  // artist b

    auto search = [&](std::optional<std::string> text, std::optional<Uuid> artist = std::nullopt,
                      std::optional<ProjectState> state = std::nullopt) {
        return codes(catalog::list_projects(s(), {.artist_id = artist, .state = state, .search = std::move(text)}));
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    // Search ignores case on the internal code. "prj-000" matches codes 0001 to 0009 but not 0010
    // and above.
    EXPECT_EQ(sorted(search("prj-000")),
              (std::vector<std::string>{"PRJ-0001", "PRJ-0002", "PRJ-0003", "PRJ-0004", "PRJ-0005", "PRJ-0006",
                                        "PRJ-0007", "PRJ-0008", "PRJ-0009"}));
    // A search of blanks alone counts as no search and returns all 13 projects.
    EXPECT_EQ(search("   ").size(), 13u);
    EXPECT_EQ(search(std::nullopt).size(), 13u);
    EXPECT_EQ(sorted(search(" NIGHT ")), (std::vector<std::string>{"PRJ-0004", "PRJ-0011"}));  // final title too
    EXPECT_EQ(search("night", std::nullopt, ProjectState::MIX).size(), 2u);
    EXPECT_EQ(search("night", a.id, ProjectState::MIX), (std::vector<std::string>{"PRJ-0011"}));
    EXPECT_EQ(search(std::nullopt, b.id, ProjectState::MIX), (std::vector<std::string>{"PRJ-0004"}));
    EXPECT_EQ(search(std::nullopt, b.id).size(), 7u);
    EXPECT_TRUE(search("night", b.id, ProjectState::IDEA).empty());
    // "%" and "_" are plain characters.
    EXPECT_EQ(search("%"), (std::vector<std::string>{pct.internal_code}));
    EXPECT_EQ(search("_"), (std::vector<std::string>{under.internal_code}));
    EXPECT_EQ(search("0%"), (std::vector<std::string>{pct.internal_code}));
    // With _ and % taken literally, "s_ng" does not match "Song" and "n%t" does not match "Night".
    EXPECT_TRUE(search("s_ng").empty());
    EXPECT_TRUE(search("n%t").empty());

    // Most recently updated first.
    catalog::update_project(s(), ps[0], {{"genre", "Late"}});
    auto all = catalog::list_projects(s());
    EXPECT_EQ(all.front().id, ps[0].id);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].updated_at, all[i].updated_at);
}

TEST_F(CatalogService, ArtistsAndTracks) {
    catalog::ArtistFields fields;
    fields.alias = "NB";
    fields.contact_email = "nb@example.com";
    // The name is trimmed, the given fields are stored, and a field left unset, such as bio, stays
    // empty.
    models::Artist artist = catalog::create_artist(s(), "  Nightbloom  ", std::nullopt, fields);
    auto stored = *db::get<models::Artist>(s(), artist.id);
    EXPECT_EQ(stored.name, "Nightbloom");
    EXPECT_EQ(stored.alias, "NB");
    EXPECT_EQ(stored.contact_email, "nb@example.com");
    EXPECT_FALSE(stored.bio);

    Project p = catalog::create_project(s(), "Album");
    const size_t before = events().size();
    catalog::TrackFields track_fields;
    track_fields.track_number = 1;
    // 93.5 is stored with two decimal places, read back as "93.50".
    track_fields.duration_seconds = Decimal::parse("93.5");
    models::Track t = catalog::create_track(s(), p, " Intro ", track_fields);
    auto track = *db::get<models::Track>(s(), t.id);
    EXPECT_EQ(track.project_id, p.id);
    EXPECT_EQ(track.title, "Intro");
    EXPECT_EQ(track.track_number, 1);
    EXPECT_EQ(track.duration_seconds->to_string(), "93.50");
    EXPECT_EQ(events().size(), before);  // tracks are not audited
}

}  // namespace
}  // namespace corvalane
