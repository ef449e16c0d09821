#pragma once

#include <stdexcept>
#include <string>

namespace dravo::base {

/// The root of every error this program raises on purpose. Catch `Error` at the top of a
/// request, task or connection; everything else is a bug and is logged as one.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A value of the right kind but unusable: bad digits, an impossible size, a broken file.
class ValueError : public Error {
public:
    using Error::Error;
};

/// Malformed text (JSON, a template, a pattern). Carries the place of the fault in its message.
class ParseError : public ValueError {
public:
    using ValueError::ValueError;
};

/// A value of the wrong kind: text where a number belongs, a list where an object belongs.
class TypeError : public Error {
public:
    using Error::Error;
};

/// A configuration key or object member that is not there. The message is the key path.
class AttributeError : public Error {
public:
    using Error::Error;
};

/// A look-up by key in a table that does not hold it (a registry entity, a record).
class KeyError : public Error {
public:
    using Error::Error;
};

/// A dotted name whose module is not known to the registry.
class ImportError : public Error {
public:
    using Error::Error;
};

/// An index or position outside what exists.
class RangeError : public Error {
public:
    using Error::Error;
};

/// The operating system refused something (a file, a socket, a process).
class SystemError : public Error {
public:
    using Error::Error;
};

} // namespace dravo::base
