// How the running program asks the user something or tells of a failure, without knowing of windows: the
// main window's funnel answers for real, and a test answers in its place.
#pragma once

#include <QString>

namespace corvane {

enum class BoxKind { Error, Warning, Information, Question };

// The two answers of a box that offers something: `accept` is the default (Enter), `reject` answers Escape.
struct BoxChoice {
    QString accept;
    QString reject;
};

class Boxes {
  public:
    virtual ~Boxes() = default;
    // Returns true for "Yes" (questions), for the `choice`'s accepting answer, or when accepted.
    virtual bool ask(BoxKind kind, const QString& title, const QString& text,
                     const BoxChoice* choice = nullptr) = 0;
};

}  // namespace corvane
