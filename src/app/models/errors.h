#pragma once
// The program's own failures. Each carries one message and nothing else, and that message is
// safe to show: it never holds a key, token or request address.
//
// Related kinds outside this family: the credential store's CredentialStorageError (a
// std::runtime_error, not a KelvoroError) and the plain invalid-value error, which is
// std::invalid_argument with a message.
#include <stdexcept>

namespace kelvoro::models {

// Base of the four kinds below; never raised by itself.
class KelvoroError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user data folder cannot be prepared safely. Not final: an operating-system failure is
// nested into it with std::throw_with_nested, which needs to derive from it.
class DataRootError : public KelvoroError {
public:
    using KelvoroError::KelvoroError;
};

// Local data deletion cannot proceed safely.
class LocalDataDeletionError final : public KelvoroError {
public:
    using KelvoroError::KelvoroError;
};

// Input or provider data fails validation.
class ValidationError final : public KelvoroError {
public:
    using KelvoroError::KelvoroError;
};

// Data is present but unusable.
class DataQualityError final : public KelvoroError {
public:
    using KelvoroError::KelvoroError;
};

} // namespace kelvoro::models
