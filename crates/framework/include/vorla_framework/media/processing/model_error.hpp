#pragma once
// Why a model (a voice-activity network, the DTLN suppressor, the segmenter)
// could not be built from its weight file: a kind that callers branch on and
// the one-line display text that the logs show.
//
// Errors that come from the NumPy reader keep its kind in `archive`, so a
// caller can tell a truncated archive from one in a form the reader does not
// take; every other error leaves it empty.

#include <optional>
#include <string>
#include <string_view>

#include "vorla_framework/media/processing/npz.hpp"

namespace vorla_framework::media::processing {

struct ModelError {
  enum class Kind {
    missing_weights,  // an array the model needs is not in the archive
    malformed,        // the file cannot be read: a broken archive or a network that does not parse
    wrong_shape,      // an array has the wrong shape or element count
    placeholder,      // the archive holds all-zero placeholder weights, not a trained model
    build_failed,     // the weights were read but the model could not be made
    vanished,         // `ModelBuilder` only: the builder ended without a result
  };
  Kind kind;
  std::string message;  // the display text
  std::optional<npz::NpzError::Kind> archive = std::nullopt;

  // The archive reader's error as "{what}: {reader's text}": missing entries
  // and wrong shapes keep their meaning, every other reader error is
  // `malformed`.
  static ModelError from_archive(std::string_view what, const npz::NpzError& e) {
    Kind kind = Kind::malformed;
    if (e.kind == npz::NpzError::Kind::missing_entry) kind = Kind::missing_weights;
    if (e.kind == npz::NpzError::Kind::wrong_shape) kind = Kind::wrong_shape;
    std::string message(what);
    message += ": ";
    message += e.message;
    return ModelError{kind, std::move(message), e.kind};
  }
};

}  // namespace vorla_framework::media::processing
