#include "ui/main_window/unsaved_marks.h"

#include <QLineEdit>
#include <cstddef>

QColor UnsavedMarks::MarkColour() { return QColor(255, 245, 157); }

void UnsavedMarks::Watch(std::span<QLineEdit* const> boxes) {
  boxes_.assign(boxes.size(), Box{});
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    QLineEdit* box = boxes[i];
    boxes_[i].box = box;
    if (!box) continue;
    // Every change counts, typed or set by code: the text is what a save writes.
    connect(box, &QLineEdit::textChanged, this, [this, i] { Update(boxes_[i]); });
  }
}

void UnsavedMarks::Read(int box) {
  if (!Find(box)) return;
  Box& entry = boxes_[box];
  entry.read = entry.box->text();
  Update(entry);
}

void UnsavedMarks::Forget() {
  for (Box& entry : boxes_) {
    if (!entry.box) continue;
    entry.read.reset();
    Update(entry);
  }
}

const UnsavedMarks::Box* UnsavedMarks::Find(int box) const {
  if (box < 0 || static_cast<std::size_t>(box) >= boxes_.size() || !boxes_[box].box) return nullptr;
  return &boxes_[box];
}

bool UnsavedMarks::marked(int box) const {
  const Box* entry = Find(box);
  return entry && entry->marked;
}

bool UnsavedMarks::showsRead(int box) const {
  const Box* entry = Find(box);
  return entry && ShowsRead(*entry) == true;
}

std::optional<bool> UnsavedMarks::ShowsRead(const Box& entry) {
  if (!entry.read) return std::nullopt;
  return entry.box->text() == *entry.read;
}

void UnsavedMarks::Update(Box& entry) {
  const bool differs = ShowsRead(entry) == false;
  if (differs == entry.marked) return;
  entry.marked = differs;
  if (!differs) {
    entry.box->setPalette(entry.plain);
    return;
  }
  entry.plain = entry.box->palette();
  QPalette marked = entry.plain;
  // Active and inactive only: a box in a disabled panel keeps looking disabled.
  // The ink is set too, so the text stays readable under a dark theme.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    marked.setColor(group, QPalette::Base, MarkColour());
    marked.setColor(group, QPalette::Text, Qt::black);
  }
  entry.box->setPalette(marked);
}
