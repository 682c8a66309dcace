#pragma once
// Marks the parameter boxes that hold an edit the drive does not have yet: a
// box whose text differs from what the last handshake read into it gets a
// light yellow background until a handshake (the read-back of a save, or any
// later one) shows the same text again. A box no handshake has filled is
// never marked; a box the handshake emptied compares against "".
//
// A save asks the same question (showsRead) to tell an edit, which it
// range-checks, from the drive's own value, which it writes back as read. A
// box no handshake has filled counts as an edit there: nothing says the
// drive holds its text.
//
// The mark is the box's palette (its base, with dark text on it), nothing
// else: the text, the key filters, the range checks and the focus are not
// touched by it. The
// boxes that show a figure only (read-only) carry a style sheet of their own
// background; it outranks the palette, so the mark never fights it — and no
// operator can edit them anyway.
//
// Window's thread only.

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <optional>
#include <span>
#include <vector>

class QLineEdit;

class UnsavedMarks final : public QObject {
 public:
  UnsavedMarks() = default;
  UnsavedMarks(const UnsavedMarks&) = delete;
  UnsavedMarks& operator=(const UnsavedMarks&) = delete;

  // The boxes, by index (nullptr where an index has none); each one's text is
  // watched from now on.
  void Watch(std::span<QLineEdit* const> boxes);

  // The handshake has just shown in `box` what it read (a number, or nothing).
  void Read(int box);
  // The boxes no longer show a drive (their display was cleared): nothing is
  // read, nothing is marked, until the next handshake.
  void Forget();

  bool marked(int box) const;
  // The box still shows what the last handshake read into it: the drive's own
  // value, not an edit. False for a box no handshake has filled since the
  // display was cleared.
  bool showsRead(int box) const;
  // The background of a marked box.
  static QColor MarkColour();

 private:
  struct Box {
    QLineEdit* box = nullptr;
    std::optional<QString> read;  // none: no handshake has filled it
    bool marked = false;
    QPalette plain;  // the box's palette before it was marked
  };
  // Whether the box's text is what the handshake read into it; none when no
  // handshake has filled it. A mark is a "no" here.
  static std::optional<bool> ShowsRead(const Box& entry);
  const Box* Find(int box) const;
  void Update(Box& entry);

  std::vector<Box> boxes_;
};
