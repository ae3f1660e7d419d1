// The line an error box adds under its text to say what the user can do next.
#pragma once

#include <QString>

#include <exception>

namespace corvane {

// For a failed request to the service: where to fix a rejected key, an unknown `model` (the model the
// request named), an exhausted quota, or an unreachable service. Empty when there is no step to suggest.
QString next_step_after(const std::exception& failure, const QString& model);

// The service said the request's model does not exist (or is past its shutdown).
bool model_missing(const std::exception& failure);

// For a start without any input device.
QString no_input_device_step();

// `text` with the `step` line under it, or `text` alone when there is no step.
QString with_next_step(const QString& text, const QString& step);

}  // namespace corvane
