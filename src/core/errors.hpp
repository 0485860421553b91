#pragma once
// Typed errors shared by every area. A ValueError carries one user-facing sentence.
#include <stdexcept>
#include <string>

namespace corvalane {

class ValueError : public std::runtime_error {
public:
    explicit ValueError(const std::string& message) : std::runtime_error(message) {}
};

// A refused value of one form field; `field` names it so that the page can show the message there.
class FieldError : public ValueError {
public:
    FieldError(std::string field, const std::string& message) : ValueError(message), field_(std::move(field)) {}
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

class PathSecurityError : public ValueError {
public:
    using ValueError::ValueError;
};

class InvalidStateTransition : public ValueError {
public:
    using ValueError::ValueError;
};

class CSVImportError : public ValueError {
public:
    using ValueError::ValueError;
};

class PairingError : public ValueError {
public:
    using ValueError::ValueError;
};

// Raised when a login is refused because the account is locked; stands apart from ValueError.
class AccountLockedError : public std::runtime_error {
public:
    explicit AccountLockedError(const std::string& message) : std::runtime_error(message) {}
};

// Raised when a client address has used up its attempts; stands apart from ValueError.
class RateLimitedError : public std::runtime_error {
public:
    explicit RateLimitedError(const std::string& message) : std::runtime_error(message) {}
};

// An error that the web layer turns into a status code and a detail text.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, std::string detail)
        : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }

private:
    int status_;
    std::string detail_;
};

// An operating-system error (file cannot be opened or read, and the like).
class OSError : public std::runtime_error {
public:
    explicit OSError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace corvalane
