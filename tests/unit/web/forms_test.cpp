// Typed form reading: each reader's value for a table of posted texts, and the errors it records.
#include <gtest/gtest.h>

#include "models/enums.hpp"
#include "web/forms.hpp"

namespace corvalane::web {
namespace {

struct Posted {
    httplib::Request raw;
    httplib::Response res;
    AppContext app{nullptr, nullptr, "form-test-secret"};
    std::unique_ptr<Request> req;

    explicit Posted(const std::string& body) {
        raw.method = "POST";
        raw.path = "/";
        raw.body = body;
        raw.set_header("Content-Type", "application/x-www-form-urlencoded");
        // The Request is made only after the method, path, body and Content-Type are set, so it
        // reads the finished request.
        req = std::make_unique<Request>(app, raw, res);
    }
};

TEST(Form, ReadersGiveTypedValuesAndRecordFieldErrors) {
    // bpm arrives padded with blanks, energy with a leading +, and tags as "a, ,b". Two boxes are
    // posted, one as "on" and one as "yes".
    Posted p(
        "title=%20Night%20&empty=&blank=%20%20&bpm=%2098.50%20&bad_bpm=fast&energy=%2B7&bad_energy=7.5"
        "&role=producer&bad_role=drummer&tags=a%2C%20%2Cb&box=on&box2=yes");
    Form f(*p.req);
    EXPECT_EQ(f.text("title"), " Night ");
    EXPECT_EQ(f.text("missing"), "");
    EXPECT_TRUE(f.has("empty"));
    EXPECT_FALSE(f.has("missing"));
    // required_text trims the value, while text returns it as posted. Neither records an error for
    // a present value.
    EXPECT_EQ(f.required_text("title", "Title required."), "Night");
    EXPECT_TRUE(f.ok());

    EXPECT_EQ(f.decimal_text("bpm", "BPM?"), "98.50");
    EXPECT_EQ(f.decimal("bpm", "BPM?"), 98.5);
    // An empty value gives nullopt without recording an error, since ok() still holds below.
    EXPECT_EQ(f.decimal_text("empty", "BPM?"), std::nullopt);
    EXPECT_EQ(f.whole_number("energy", "Energy?"), 7);
    EXPECT_EQ(f.choice<models::ContributorRole>("role", "Role?"), models::ContributorRole::PRODUCER);
    EXPECT_EQ(f.choice<models::ContributorRole>("missing", "Role?"), std::nullopt);
    EXPECT_EQ(f.list("tags"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(f.checkbox("box"));
    // Only "on" counts as checked; "yes" reads as unchecked.
    EXPECT_FALSE(f.checkbox("box2"));
    EXPECT_TRUE(f.ok()) << f.error_text();

    // Each failing reader returns nullopt and records its message in call order. So errors()[1] is
    // bad_bpm, and error_text joins the four messages with spaces.
    EXPECT_EQ(f.required_text("blank", "Blank refused."), std::nullopt);
    EXPECT_EQ(f.decimal("bad_bpm", "BPM must be a number."), std::nullopt);
    EXPECT_EQ(f.whole_number("bad_energy", "Energy must be whole."), std::nullopt);
    EXPECT_EQ(f.choice<models::ContributorRole>("bad_role", "No such role."), std::nullopt);
    EXPECT_FALSE(f.ok());
    ASSERT_EQ(f.errors().size(), 4u);
    EXPECT_EQ(f.errors()[1].field(), "bad_bpm");
    EXPECT_EQ(f.error_text(), "Blank refused. BPM must be a number. Energy must be whole. No such role.");
    EXPECT_EQ(f.error_view()["bad_role"], "No such role.");
}

TEST(Form, NumberParsersRefuseWhatIsNotPlainNotation) {
    // Exponents, hex, doubled or lone signs and trailing letters are refused, while blanks around
    // a plain number are allowed.
    for (const char* bad : {"", " ", "1e3", "0x10", "12abc", "--1", "+"})
        EXPECT_EQ(parse_whole_number(bad), std::nullopt) << bad;
    for (const char* bad : {"", "abc", "1,5", "NaN", "inf"}) EXPECT_EQ(parse_decimal_text(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_whole_number(" -3 "), -3);
    // A value beyond the integer range is refused rather than wrapped.
    EXPECT_EQ(parse_whole_number("99999999999999999999"), std::nullopt);
    EXPECT_EQ(parse_decimal_text(" 120 "), "120");
}

}  // namespace
}  // namespace corvalane::web
