#pragma once
// The deadline calendar: dated tasks tied to a project, an artist or a campaign, the views of what
// is upcoming and overdue, and the open deadlines as an iCalendar file.
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/session.hpp"
#include "models/calendar.hpp"

namespace corvalane::services::calendar {

// "YYYYMMDD" and "YYYYMMDDTHHMMSSZ" (UTC).
inline constexpr const char* ICS_DATE_FMT = "%Y%m%d";
inline constexpr const char* ICS_DATETIME_FMT = "%Y%m%dT%H%M%SZ";

struct DeadlineFilters {
    std::optional<Uuid> project_id;
    std::optional<Uuid> artist_id;
    std::optional<Uuid> campaign_id;
    std::optional<models::DeadlineType> deadline_type;
};

// Stores the deadline (title trimmed) and writes "deadline.created".
models::Deadline create_deadline(db::Session& session, const std::string& title, models::DeadlineType deadline_type,
                                 const Date& due_date, const std::optional<Uuid>& project_id = std::nullopt,
                                 const std::optional<Uuid>& campaign_id = std::nullopt,
                                 const std::optional<Uuid>& artist_id = std::nullopt,
                                 const std::optional<Uuid>& user_id = std::nullopt,
                                 const std::optional<std::string>& notes = std::nullopt);

// Marks the deadline done now (again, when it was done already) and writes "deadline.completed".
models::Deadline& complete_deadline(db::Session& session, models::Deadline& deadline,
                                    const std::optional<Uuid>& user_id = std::nullopt);

// The deadlines that pass the filters, due between start and end (both inclusive, each optional),
// open ones only unless include_done, by due date.
std::vector<models::Deadline> list_deadlines(db::Session& session, const DeadlineFilters& filters = {},
                                             const std::optional<Date>& start = std::nullopt,
                                             const std::optional<Date>& end = std::nullopt, bool include_done = true);

// Open deadlines due from today to today plus `days`.
std::vector<models::Deadline> upcoming(db::Session& session, int days = 30, const DeadlineFilters& filters = {},
                                       const Date& today = local_today());

// Open deadlines due before today.
std::vector<models::Deadline> overdue(db::Session& session, const DeadlineFilters& filters = {},
                                      const Date& today = local_today());

// TEXT escaping of the calendar file: backslash, ";", "," and line feed.
std::string escape_ics_text(const std::string& text);

// The deadlines as an iCalendar file (CR LF line ends, one stamp for every event).
std::string export_ics(const std::vector<models::Deadline>& deadlines, const Timestamp& now = utcnow());

}  // namespace corvalane::services::calendar
