// Marketing on a real migrated database: the draft context with and without a release, the
// sixteen drafts rendered word for word for a fixture project and for the same project with
// every optional value missing, and the lifecycle of campaigns, content assets and drafts with
// their audit events.
#include "services/marketing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace marketing = services::marketing;
using models::MarketingDraft;
using T = models::MarketingDraftType;

// One expected rendering: the draft type and the exact title and body it must produce.
struct Golden {
    T type;
    std::string title;
    std::string body;
};

// The fixture project (with its release) and the drafts it must give.
const std::vector<Golden> FULL = {
    {T::RELEASE_ANNOUNCEMENT, R"(Release Announcement -- Glass Horizon)",
     R"(**Aurora Fields -- "Glass Horizon"**

Release type: streaming single
Release date: 2027-03-14
Genre: Deep House (hazy)

[Write 2-3 sentences introducing the release in your own voice -- what it is,
why you made it, what listeners should expect.]

Featuring: Mika Ro, Jun Park

Available via: Ditto Music

#NewMusic #DeepHouse
)"},
    {T::INSTAGRAM_CAPTION, R"(Instagram Caption -- Glass Horizon)",
     R"("Glass Horizon" is out now. 🎧

[One or two lines about the track in your voice.]

🔗 Link in bio
🎵 Deep House | hazy

#AuroraFields #NewRelease
)"},
    {T::TIKTOK_CAPTION, R"(TikTok Caption -- Glass Horizon)",
     R"("Glass Horizon" 🔥 [add a hook line here]

out now everywhere 🎧

#fyp #newmusic #DeepHouse
)"},
    {T::YOUTUBE_DESCRIPTION, R"(YouTube Description -- Glass Horizon)",
     R"(Aurora Fields -- "Glass Horizon"

[Write a short description of the track/video.]

Genre: Deep House
Release date: 2027-03-14
Stream/download: Ditto Music

Credits:
[List confirmed contributors here -- writers, producers, performers.]

#music #DeepHouse
)"},
    {T::SHORT_VIDEO_HOOK, R"(Short-Video Hooks -- Glass Horizon)",
     R"(Hook ideas for short-form video (each needs your own footage/performance):

1. [Open on the drop of "Glass Horizon" -- describe the visual.]
2. [Show a before/after of the hazy vibe of the track.]
3. [React to hearing the 122.00 BPM Am arrangement for the first time.]

Pick the hook that matches footage you actually have.
)"},
    {T::BEHIND_THE_SCENES, R"(Behind-the-Scenes Ideas -- Glass Horizon)",
     R"(Behind-the-scenes content ideas for "Glass Horizon":

- [Show the FL Studio session / arrangement view.]
- [Talk through the Deep House sound design choices you actually made.]
- [Share one specific challenge you solved while producing this track.]

Only use footage/screens you're comfortable sharing publicly.
)"},
    {T::PRODUCTION_BREAKDOWN, R"(Production Breakdown Ideas -- Glass Horizon)",
     R"(Production breakdown outline for "Glass Horizon":

- Tempo/key: 122.00 BPM, Am
- Instrumentation: Rhodes, 808 bass
- Vocal style: breathy falsetto

[Describe your actual signal chain / plugin choices / arrangement decisions.
Do not claim techniques you did not use.]
)"},
    {T::EMAIL_ANNOUNCEMENT, R"(Email Announcement -- Glass Horizon)",
     R"(Subject: New release: "Glass Horizon"

Hi [name],

Aurora Fields's new streaming single, "Glass Horizon," is out 2027-03-14.

[Write a short personal note about the release.]

Listen here: [add link once available]

Thanks for listening,
Aurora Fields
)"},
    {T::CREATOR_OUTREACH, R"(Creator Outreach -- Glass Horizon)",
     R"(Subject: Track for your next video -- "Glass Horizon"

Hi [creator name],

I produce Deep House music and think "Glass Horizon" (122.00 BPM, hazy) could
fit your content. [Add why you think it's a fit for their specific channel.]

Happy to share a download link or discuss usage terms.

Thanks,
Aurora Fields
)"},
    {T::DJ_OUTREACH, R"(DJ Outreach -- Glass Horizon)",
     R"(Subject: New Deep House track for your sets -- "Glass Horizon"

Hi [DJ name],

Sending over "Glass Horizon" (122.00 BPM, Am) -- a hazy Deep House
track I think could work in your sets. [Add specific context about their style/sets.]

Download / stems on request.

Aurora Fields
)"},
    {T::PLAYLIST_OUTREACH, R"(Playlist Outreach -- Glass Horizon)",
     R"(Subject: Submission for [playlist name] -- "Glass Horizon"

Hi [curator name],

Submitting "Glass Horizon" by Aurora Fields for consideration.

Genre: Deep House | Mood: hazy | Release date: 2027-03-14
Distributor: Ditto Music

[Add one sentence on why it fits this specific playlist.]

Link: [add link once available]

Thanks for considering it,
Aurora Fields
)"},
    {T::SYNC_PITCH, R"(Sync Pitch -- Glass Horizon)",
     R"(Track: "Glass Horizon" -- Aurora Fields
Genre/mood: Deep House / hazy
Tempo/key: 122.00 BPM, Am
Instrumentation: Rhodes, 808 bass
Vocal style: breathy falsetto
Explicit status: clean

Rights: [confirm master/composition owner and clearance status before sending]

[Add a one-line pitch describing the scene/placement this track suits.]

Contact: [add your contact info]
)"},
    {T::PRESS_RELEASE_OUTLINE, R"(Press Release Outline -- Glass Horizon)",
     R"(FOR IMMEDIATE RELEASE

Aurora Fields Releases "Glass Horizon"

[City, date] -- Aurora Fields today released "Glass Horizon," a Deep House streaming single
available via Ditto Music.

[Add 2-3 paragraphs: background on the artist, the making of this release,
and where to hear it. Do not include quotes, press mentions, or achievements
that have not actually happened.]

Release date: 2027-03-14

Contact: [add press contact info]
)"},
    {T::FOUR_WEEK_CAMPAIGN, R"(4-Week Campaign Plan -- Glass Horizon)",
     R"(4-week campaign outline for "Glass Horizon" (release date: 2027-03-14):

Week 1 (-3): Teaser content + playlist/DJ/creator outreach begins.
Week 2 (-2): Behind-the-scenes + production breakdown content.
Week 3 (-1): Final teaser, pre-save/pre-add push, press outline sent.
Week 0 (release): Release announcement across channels, email announcement.

[Fill in specific dates and assign each item to a real content asset or deadline.]
)"},
    {T::SIX_WEEK_CAMPAIGN, R"(6-Week Campaign Plan -- Glass Horizon)",
     R"(6-week campaign outline for "Glass Horizon" (release date: 2027-03-14):

Week 1 (-5): Concept/hook content, start creator outreach.
Week 2 (-4): Behind-the-scenes content.
Week 3 (-3): Production breakdown, DJ/playlist outreach.
Week 4 (-2): Press release outline sent, pre-save push begins.
Week 5 (-1): Final teaser content, email announcement drafted.
Week 0 (release): Release day push across all channels.

[Fill in specific dates and assign each item to a real content asset or deadline.]
)"},
    {T::POST_RELEASE_CAMPAIGN, R"(Post-Release Campaign Plan -- Glass Horizon)",
     R"(Post-release plan for "Glass Horizon" (released 2027-03-14):

Week 1: Thank-you post, share early listener reactions you actually received.
Week 2: Production breakdown / behind-the-scenes follow-up content.
Week 3: Remix/alternate version consideration (if applicable).
Ongoing: Monitor analytics (Analytics tab) and update this plan based on real data only.

[Fill in specific dates and content assets.]
)"},
};
// This table covers the same sixteen types as FULL, for the bare fixture. Each missing value
// renders as "[fill in]", and inside a hashtag the space is dropped: "Deep House" becomes
// "#DeepHouse" and the placeholder becomes "#[fillin]". Explicit status shows "not_set" instead of
// the placeholder.
const std::vector<Golden> BARE = {
    {T::RELEASE_ANNOUNCEMENT, R"(Release Announcement -- Glass Horizon)",
     R"(**[fill in] -- "Glass Horizon"**

Release type: [fill in]
Release date: [fill in]
Genre: [fill in] ([fill in])

[Write 2-3 sentences introducing the release in your own voice -- what it is,
why you made it, what listeners should expect.]

Featuring: [fill in]

Available via: [fill in]

#NewMusic #[fillin]
)"},
    {T::INSTAGRAM_CAPTION, R"(Instagram Caption -- Glass Horizon)",
     R"("Glass Horizon" is out now. 🎧

[One or two lines about the track in your voice.]

🔗 Link in bio
🎵 [fill in] | [fill in]

#[fillin] #NewRelease
)"},
    {T::TIKTOK_CAPTION, R"(TikTok Caption -- Glass Horizon)",
     R"("Glass Horizon" 🔥 [add a hook line here]

out now everywhere 🎧

#fyp #newmusic #[fillin]
)"},
    {T::YOUTUBE_DESCRIPTION, R"(YouTube Description -- Glass Horizon)",
     R"([fill in] -- "Glass Horizon"

[Write a short description of the track/video.]

Genre: [fill in]
Release date: [fill in]
Stream/download: [fill in]

Credits:
[List confirmed contributors here -- writers, producers, performers.]

#music #[fillin]
)"},
    {T::SHORT_VIDEO_HOOK, R"(Short-Video Hooks -- Glass Horizon)",
     R"(Hook ideas for short-form video (each needs your own footage/performance):

1. [Open on the drop of "Glass Horizon" -- describe the visual.]
2. [Show a before/after of the [fill in] vibe of the track.]
3. [React to hearing the [fill in] BPM [fill in] arrangement for the first time.]

Pick the hook that matches footage you actually have.
)"},
    {T::BEHIND_THE_SCENES, R"(Behind-the-Scenes Ideas -- Glass Horizon)",
     R"(Behind-the-scenes content ideas for "Glass Horizon":

- [Show the FL Studio session / arrangement view.]
- [Talk through the [fill in] sound design choices you actually made.]
- [Share one specific challenge you solved while producing this track.]

Only use footage/screens you're comfortable sharing publicly.
)"},
    {T::PRODUCTION_BREAKDOWN, R"(Production Breakdown Ideas -- Glass Horizon)",
     R"(Production breakdown outline for "Glass Horizon":

- Tempo/key: [fill in] BPM, [fill in]
- Instrumentation: [fill in]
- Vocal style: [fill in]

[Describe your actual signal chain / plugin choices / arrangement decisions.
Do not claim techniques you did not use.]
)"},
    {T::EMAIL_ANNOUNCEMENT, R"(Email Announcement -- Glass Horizon)",
     R"(Subject: New release: "Glass Horizon"

Hi [name],

[fill in]'s new [fill in], "Glass Horizon," is out [fill in].

[Write a short personal note about the release.]

Listen here: [add link once available]

Thanks for listening,
[fill in]
)"},
    {T::CREATOR_OUTREACH, R"(Creator Outreach -- Glass Horizon)",
     R"(Subject: Track for your next video -- "Glass Horizon"

Hi [creator name],

I produce [fill in] music and think "Glass Horizon" ([fill in] BPM, [fill in]) could
fit your content. [Add why you think it's a fit for their specific channel.]

Happy to share a download link or discuss usage terms.

Thanks,
[fill in]
)"},
    {T::DJ_OUTREACH, R"(DJ Outreach -- Glass Horizon)",
     R"(Subject: New [fill in] track for your sets -- "Glass Horizon"

Hi [DJ name],

Sending over "Glass Horizon" ([fill in] BPM, [fill in]) -- a [fill in] [fill in]
track I think could work in your sets. [Add specific context about their style/sets.]

Download / stems on request.

[fill in]
)"},
    {T::PLAYLIST_OUTREACH, R"(Playlist Outreach -- Glass Horizon)",
     R"(Subject: Submission for [playlist name] -- "Glass Horizon"

Hi [curator name],

Submitting "Glass Horizon" by [fill in] for consideration.

Genre: [fill in] | Mood: [fill in] | Release date: [fill in]
Distributor: [fill in]

[Add one sentence on why it fits this specific playlist.]

Link: [add link once available]

Thanks for considering it,
[fill in]
)"},
    {T::SYNC_PITCH, R"(Sync Pitch -- Glass Horizon)",
     R"(Track: "Glass Horizon" -- [fill in]
Genre/mood: [fill in] / [fill in]
Tempo/key: [fill in] BPM, [fill in]
Instrumentation: [fill in]
Vocal style: [fill in]
Explicit status: not_set

Rights: [confirm master/composition owner and clearance status before sending]

[Add a one-line pitch describing the scene/placement this track suits.]

Contact: [add your contact info]
)"},
    {T::PRESS_RELEASE_OUTLINE, R"(Press Release Outline -- Glass Horizon)",
     R"(FOR IMMEDIATE RELEASE

[fill in] Releases "Glass Horizon"

[City, date] -- [fill in] today released "Glass Horizon," a [fill in] [fill in]
available via [fill in].

[Add 2-3 paragraphs: background on the artist, the making of this release,
and where to hear it. Do not include quotes, press mentions, or achievements
that have not actually happened.]

Release date: [fill in]

Contact: [add press contact info]
)"},
    {T::FOUR_WEEK_CAMPAIGN, R"(4-Week Campaign Plan -- Glass Horizon)",
     R"(4-week campaign outline for "Glass Horizon" (release date: [fill in]):

Week 1 (-3): Teaser content + playlist/DJ/creator outreach begins.
Week 2 (-2): Behind-the-scenes + production breakdown content.
Week 3 (-1): Final teaser, pre-save/pre-add push, press outline sent.
Week 0 (release): Release announcement across channels, email announcement.

[Fill in specific dates and assign each item to a real content asset or deadline.]
)"},
    {T::SIX_WEEK_CAMPAIGN, R"(6-Week Campaign Plan -- Glass Horizon)",
     R"(6-week campaign outline for "Glass Horizon" (release date: [fill in]):

Week 1 (-5): Concept/hook content, start creator outreach.
Week 2 (-4): Behind-the-scenes content.
Week 3 (-3): Production breakdown, DJ/playlist outreach.
Week 4 (-2): Press release outline sent, pre-save push begins.
Week 5 (-1): Final teaser content, email announcement drafted.
Week 0 (release): Release day push across all channels.

[Fill in specific dates and assign each item to a real content asset or deadline.]
)"},
    {T::POST_RELEASE_CAMPAIGN, R"(Post-Release Campaign Plan -- Glass Horizon)",
     R"(Post-release plan for "Glass Horizon" (released [fill in]):

Week 1: Thank-you post, share early listener reactions you actually received.
Week 2: Production breakdown / behind-the-scenes follow-up content.
Week 3: Remix/alternate version consideration (if applicable).
Ongoing: Monitor analytics (Analytics tab) and update this plan based on real data only.

[Fill in specific dates and content assets.]
)"},
};
// The working title "Glass Horizon WIP" differs from the final title "Glass Horizon". That lets a
// draft show which title it used: the drafts use the final title, while the audit summaries use
// the working one.
struct Marketing : ServiceFixture {
    std::string project_title() const override { return "Glass Horizon WIP"; }

    // The release is filled only by fill_fixture. The bare test passes nullptr in its place, so
    // the context must come from the project alone.
    models::Release release;

    // The fixture: every value the templates read, on the project and on its release. The
    // project's own release fields differ from the release's, so that a draft shows which it used.
    void fill_fixture() {
        // The artist is inserted first so that its id exists before it is set on the project.
        models::Artist artist;
        artist.name = "Aurora Fields";
        db::insert(s(), artist);
        project.artist_id = artist.id;
        project.final_title = "Glass Horizon";
        project.featured_artists = {"Mika Ro", "Jun Park"};
        project.genre = "Deep House";
        project.subgenre = "Melodic House";
        project.mood = "hazy";
        project.bpm = Decimal::from_int(122);
        project.musical_key = "Am";
        project.language = "English";
        project.instruments = {"Rhodes", "808 bass"};
        project.vocal_style = "breathy falsetto";
        project.similar_artists = {"Tycho"};
        project.release_type = models::ReleaseType::ALBUM;
        project.release_date = Date::from_ymd(2026, 1, 2);
        project.distributor = "Project Distro";
        project.isrc = "GBABC2500012";
        project.upc = "036000291452";
        project.explicit_status = models::ExplicitStatus::EXPLICIT;
        project.release_description = "Project blurb";
        db::update(s(), project);
        // The project is reloaded after the update so that the fixture holds the row as stored.
        // Context building and draft generation then read that stored row.
        project = *db::get<models::Project>(s(), project.id);

        // Every release field differs from the project's field of the same name. Streaming single
        // against album, 2027-03-14 against 2026-01-02, Ditto Music against Project Distro, and
        // clean against explicit. The release title is one no draft may show.
        release.project_id = project.id;
        release.release_type = models::ReleaseType::STREAMING_SINGLE;
        release.title = "Release Title Never Used";
        release.release_date = Date::from_ymd(2027, 3, 14);
        release.distributor = "Ditto Music";
        release.explicit_status = models::ExplicitStatus::CLEAN;
        db::insert(s(), release);
    }

    // The same project with every optional value missing: only a working title, an empty final
    // title, and no release.
    void bare_fixture() {
        // With the final title empty, the drafts fall back to the working title, so the expected
        // titles still read "Glass Horizon". The other fields keep whatever the base fixture gave
        // the project.
        project.working_title = "Glass Horizon";
        project.final_title = "";
        db::update(s(), project);
    }
};

// Every generated draft is stored as it was rendered, in status draft with template version 1.
void expect_drafts(db::Session& s, const models::Project& project, const models::Release* release,
                   const std::vector<Golden>& expected, const std::vector<std::string>& absent) {
    // The size check stops a golden table that lost or gained an entry from passing quietly.
    ASSERT_EQ(expected.size(), 16u);
    for (const auto& g : expected) {
        // The trace labels every failure inside this iteration with the draft type's stored value.
        SCOPED_TRACE(db::value_str(g.type));
        // generate_draft both returns the rendered draft and stores it. The checks below compare
        // the returned copy and the stored row against the same golden text.
        const MarketingDraft draft = marketing::generate_draft(s, g.type, project, release);
        EXPECT_EQ(draft.title, g.title);
        EXPECT_EQ(draft.body, g.body);
        const auto stored = db::get<MarketingDraft>(s, draft.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, g.title);
        EXPECT_EQ(stored->body, g.body);
        EXPECT_EQ(stored->draft_type, g.type);
        EXPECT_EQ(stored->status, models::DraftStatus::DRAFT);
        // The template version is stored as the string "1". edited_at stays empty until an edit,
        // and generated_at must be set to a positive time.
        EXPECT_EQ(stored->template_version, "1");
        EXPECT_EQ(stored->project_id, project.id);
        EXPECT_FALSE(stored->edited_at);
        EXPECT_GT(stored->generated_at.micros, 0);
        // Each forbidden string is checked in the title and body of every one of the sixteen
        // drafts.
        for (const auto& value : absent) {
            EXPECT_EQ(draft.title.find(value), std::string::npos) << value;
            EXPECT_EQ(draft.body.find(value), std::string::npos) << value;
        }
    }
}

// With the release given, the project's release fields, its working title and the release title
// must never show. Neither placeholder appears either. Because the context sets isrc, upc and
// description to "[fill in]" here, this also shows that no template reads those three keys.
TEST_F(Marketing, TheSixteenDraftsOfTheFixtureWordForWord) {
    fill_fixture();
    // The release decides every release field: the project's own never shows.
    expect_drafts(s(), project, &release, FULL,
                  {"Project Distro", "2026-01-02", "album", "explicit", "Glass Horizon WIP", "Release Title Never Used",
                   "[fill in]", "[fillin]"});
}

// No value set by fill_fixture may leak into the bare drafts. This includes the hashtag pair,
// which must not keep the real genre.
TEST_F(Marketing, TheSameFixtureWithEveryOptionalValueMissing) {
    bare_fixture();
    expect_drafts(s(), project, nullptr, BARE,
                  {"Aurora", "Deep", "hazy", "122", "Am", "Rhodes", "breathy", "Mika", "Ditto", "2027", "streaming",
                   "clean", "#NewMusic #DeepHouse"});
    // The first bare draft must end with the squashed placeholder tag, matching the golden body.
    EXPECT_TRUE(BARE[0].body.ends_with("#NewMusic #[fillin]\n"));
}

TEST_F(Marketing, ContextKeysFromTheProjectOrFromTheReleaseAlone) {
    fill_fixture();
    // With a release, the release supplies release_date, distributor, explicit_status and
    // release_type. isrc, upc and description become placeholders even though the project holds
    // values, so the release replaces that whole group instead of falling back key by key. Lists
    // are joined with ", ", and bpm 122 renders with two decimals as "122.00".
    const marketing::DraftContext with_release = {
        {"artist_name", "Aurora Fields"},
        {"working_title", "Glass Horizon WIP"},
        {"title", "Glass Horizon"},
        {"featured_artists", "Mika Ro, Jun Park"},
        {"genre", "Deep House"},
        {"subgenre", "Melodic House"},
        {"mood", "hazy"},
        {"bpm", "122.00"},
        {"musical_key", "Am"},
        {"language", "English"},
        {"vocal_style", "breathy falsetto"},
        {"instruments", "Rhodes, 808 bass"},
        {"similar_artists", "Tycho"},
        {"release_date", "2027-03-14"},
        {"distributor", "Ditto Music"},
        {"isrc", "[fill in]"},
        {"upc", "[fill in]"},
        {"explicit_status", "clean"},
        {"release_type", "streaming single"},
        {"description", "[fill in]"},
        {"internal_code", "PRJ-0001"},
    };
    EXPECT_EQ(marketing::build_project_context(s(), project, &release), with_release);

    // Without a release, the project's own seven values fill the same keys, and every other key is
    // unchanged.
    marketing::DraftContext without_release = with_release;
    without_release["release_date"] = "2026-01-02";
    without_release["distributor"] = "Project Distro";
    without_release["isrc"] = "GBABC2500012";
    without_release["upc"] = "036000291452";
    without_release["explicit_status"] = "explicit";
    without_release["release_type"] = "album";
    without_release["description"] = "Project blurb";
    EXPECT_EQ(marketing::build_project_context(s(), project), without_release);

    // An empty list, a missing artist and a zero stay apart: "[fill in]", "[fill in]", "0.00".
    project.featured_artists.clear();
    project.artist_id.reset();
    project.bpm = Decimal::from_int(0);
    project.release_type.reset();
    const auto changed = marketing::build_project_context(s(), project);
    EXPECT_EQ(changed.at("featured_artists"), "[fill in]");
    EXPECT_EQ(changed.at("artist_name"), "[fill in]");
    EXPECT_EQ(changed.at("bpm"), "0.00");
    EXPECT_EQ(changed.at("release_type"), "[fill in]");

    // A key missing from a context renders as the placeholder; rendering is deterministic.
    const auto a = marketing::render(T::SYNC_PITCH, {{"title", "X"}});
    EXPECT_EQ(a.title, "Sync Pitch -- X");
    EXPECT_TRUE(a.body.starts_with("Track: \"X\" -- [fill in]\n")) << a.body;
    const auto b = marketing::render(T::SYNC_PITCH, {{"title", "X"}});
    EXPECT_EQ(a.body, b.body);
}

TEST_F(Marketing, TheTemplateTableCoversEveryTypeOnce) {
    EXPECT_NO_THROW(marketing::check_draft_templates());
    const auto table = marketing::draft_templates();
    ASSERT_EQ(table.size(), db::all_members<T>().size());
    // Entry i must carry enum value i, so the table is in enum order and has one entry per member.
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].type, static_cast<T>(i));
    EXPECT_EQ(marketing::draft_type_label(T::SYNC_PITCH), "Sync Pitch");
    EXPECT_EQ(marketing::draft_type_label(T::FOUR_WEEK_CAMPAIGN), "4-Week Campaign Plan");
}

TEST_F(Marketing, CampaignsContentAssetsAndTheDraftLifecycleWithTheirEvents) {
    fill_fixture();
    // The name is trimmed before it is stored. An unset type defaults to CUSTOM and the status
    // starts as DRAFT.
    const auto launch = marketing::create_campaign(s(), {.name = "  Launch  ", .project_id = project.id}, user_id);
    EXPECT_EQ(launch.name, "Launch");
    const auto stored = db::get<models::MarketingCampaign>(s(), launch.id);
    EXPECT_EQ(stored->campaign_type, models::CampaignType::CUSTOM);
    EXPECT_EQ(stored->status, models::CampaignStatus::DRAFT);
    // This campaign has no project and no user. It is the one audit event below that must carry no
    // user id.
    const auto other =
        marketing::create_campaign(s(), {.name = "Tour", .campaign_type = models::CampaignType::SIX_WEEK});
    EXPECT_EQ(marketing::list_campaigns(s()).size(), 2u);
    // Campaigns list newest first, so "Tour" comes ahead of "Launch". Filtering by project keeps
    // only "Launch".
    EXPECT_EQ(marketing::list_campaigns(s()).front().id, other.id);
    ASSERT_EQ(marketing::list_campaigns(s(), project.id).size(), 1u);

    // Content assets: trimmed, status idea, filtered by campaign and project, newest first.
    std::vector<Uuid> in_launch;
    // Inserting each new id at the front builds the newest-first order the listing is expected to
    // return.
    for (const char* title : {" Teaser ", "Carousel", "Story"})
        in_launch.insert(in_launch.begin(),
                         marketing::create_content_asset(s(), {.title = title,
                                                               .content_type = models::ContentAssetType::SHORT_VIDEO,
                                                               .project_id = project.id,
                                                               .campaign_id = launch.id})
                             .id);
    // "Loose idea" has no project and no campaign. It appears only in the unfiltered listing: 3 by
    // project, 4 in all. Project and campaign filters combine, so this project with the "Tour"
    // campaign yields 0.
    marketing::create_content_asset(s(), {.title = "Loose idea", .content_type = models::ContentAssetType::IMAGE});
    std::vector<Uuid> listed;
    for (const auto& a : marketing::list_content_assets(s(), std::nullopt, launch.id)) listed.push_back(a.id);
    EXPECT_EQ(listed, in_launch);
    EXPECT_EQ(marketing::list_content_assets(s(), project.id).size(), 3u);
    EXPECT_EQ(marketing::list_content_assets(s()).size(), 4u);
    EXPECT_EQ(marketing::list_content_assets(s(), project.id, other.id).size(), 0u);
    // The last id is the oldest asset. Its " Teaser " title was trimmed, and each new asset starts
    // with status idea.
    EXPECT_EQ(db::get<models::ContentAsset>(s(), in_launch.back())->title, "Teaser");
    EXPECT_EQ(db::get<models::ContentAsset>(s(), in_launch.back())->status, models::ContentAssetStatus::IDEA);

    // Two generations of one type: two drafts with the same text.
    auto first = marketing::generate_draft(s(), T::SYNC_PITCH, project, &release, launch.id, user_id);
    auto second = marketing::generate_draft(s(), T::SYNC_PITCH, project, nullptr, std::nullopt, user_id);
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.campaign_id, launch.id);
    EXPECT_EQ(first.title, "Sync Pitch -- Glass Horizon");
    EXPECT_NE(second.body.find("Tempo/key: 122.00 BPM, Am\n"), std::string::npos);

    // The Markdown export is "# ", the title, a blank line, the body and one more newline. The
    // body already ends with "\n", so the export ends with a blank line.
    EXPECT_EQ(marketing::export_draft_as_markdown(first), "# Sync Pitch -- Glass Horizon\n\n" + first.body + "\n");
    EXPECT_TRUE(marketing::export_draft_as_markdown(first).ends_with("\n\n"));
    // The file name is the draft type's stored value, a dash, the draft id and ".md".
    EXPECT_EQ(marketing::markdown_file_name(first), "sync_pitch-" + first.id.str() + ".md");

    // Edit keeps the text as given, even empty; archive and edit never check the status.
    marketing::edit_draft(s(), first, "", user_id);
    auto row = db::get<MarketingDraft>(s(), first.id);
    EXPECT_EQ(row->body, "");
    EXPECT_EQ(row->status, models::DraftStatus::EDITED);
    EXPECT_TRUE(row->edited_at);
    EXPECT_EQ(row->title, "Sync Pitch -- Glass Horizon");
    // Archiving twice succeeds both times and logs an event each time.
    marketing::archive_draft(s(), first, user_id);
    marketing::archive_draft(s(), first, user_id);
    EXPECT_EQ(db::get<MarketingDraft>(s(), first.id)->status, models::DraftStatus::ARCHIVED);
    // An edit after archiving moves the draft back to EDITED, and the body keeps its spaces and
    // "\r\n" exactly as given.
    marketing::edit_draft(s(), first, "  again\r\n", user_id);
    row = db::get<MarketingDraft>(s(), first.id);
    EXPECT_EQ(row->status, models::DraftStatus::EDITED);
    EXPECT_EQ(row->body, "  again\r\n");
    // Edits and archives change the existing row, so there are still only the two generated
    // drafts.
    EXPECT_EQ(db::count<MarketingDraft>(s()), 2);

    struct Expected {
        std::string type, summary, entity_type;
        std::optional<Uuid> entity_id;
    };
    // There are eight marketing events, in the order of the calls above. The generated-draft
    // summaries name the working title "Glass Horizon WIP", while the draft titles use the final
    // title.
    const std::vector<Expected> expected = {
        {"marketing.campaign_created", "Marketing campaign 'Launch' created.", "MarketingCampaign", launch.id},
        {"marketing.campaign_created", "Marketing campaign 'Tour' created.", "MarketingCampaign", other.id},
        {"marketing.draft_generated", "Generated sync_pitch draft for 'Glass Horizon WIP'.", "MarketingDraft",
         first.id},
        {"marketing.draft_generated", "Generated sync_pitch draft for 'Glass Horizon WIP'.", "MarketingDraft",
         second.id},
        {"marketing.draft_edited", "Draft 'Sync Pitch -- Glass Horizon' edited.", "MarketingDraft", first.id},
        {"marketing.draft_archived", "Draft 'Sync Pitch -- Glass Horizon' archived.", "MarketingDraft", first.id},
        {"marketing.draft_archived", "Draft 'Sync Pitch -- Glass Horizon' archived.", "MarketingDraft", first.id},
        {"marketing.draft_edited", "Draft 'Sync Pitch -- Glass Horizon' edited.", "MarketingDraft", first.id},
    };
    // Only marketing events are taken, ordered by rowid to match the order of the calls.
    auto got = db::select<models::AuditEvent>(s(), "WHERE event_type LIKE 'marketing.%' ORDER BY rowid");
    ASSERT_NO_FATAL_FAILURE(expect_events(got, expected, [&](const models::AuditEvent& e, const Expected& x) {
        // Every event carries the fixture's user id except the one for the "Tour" campaign, which
        // was created without a user.
        EXPECT_EQ(e.user_id, x.summary.find("Tour") == std::string::npos ? std::optional<Uuid>(user_id) : std::nullopt);
    }));
}

}  // namespace
}  // namespace corvalane
