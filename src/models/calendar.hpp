/*
 * Declares the Deadline row and its table_of specialization, which calendar.cpp defines.
 */
#pragma once
// Deadlines of the release calendar.
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "deadlines".
struct Deadline : db::RowBase {
    // All three links are optional, so a deadline can stand alone or attach to any mix of project,
    // campaign and artist.
    std::optional<Uuid> project_id;
    std::optional<Uuid> campaign_id;
    std::optional<Uuid> artist_id;
    DeadlineType deadline_type{};
    std::string title;
    Date due_date;
    std::optional<Timestamp> completed_at;
    std::optional<Timestamp> cancelled_at;
    std::optional<std::string> notes;
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::Deadline>& table_of<models::Deadline>();
}  // namespace corvalane::db
