/*
 * Checks that the store keeps a text only within its per-text limit and total allowance, otherwise
 * only its offset and length, and that kept texts never move.
 */
#include "answer_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AnswerStoreTest, KeepsShortTextsWithinTheAllowance) {
  // A total of 100 bytes, at most 10 per text: the 10-byte text is kept, the 11-byte one is not.
  AnswerStore store(100, 10);
  const std::string shortText = "0123456789";
  const std::string longText = "01234567890";
  const AnswerStore::Id kept = store.add(0, shortText.size(), shortText.data());
  const AnswerStore::Id tooLong =
      store.add(20, longText.size(), longText.data());
  // With no text given, only offset 40 and length 5 are kept.
  const AnswerStore::Id notAtHand = store.add(40, 5, nullptr);
  const AnswerStore::Id empty = store.add(50, 0, "");
  EXPECT_EQ(std::string(store.get(kept).text, store.get(kept).length),
            shortText);
  EXPECT_EQ(store.get(tooLong).text, nullptr);
  EXPECT_EQ(store.get(tooLong).offset, 20u);
  EXPECT_EQ(store.get(tooLong).length, longText.size());
  EXPECT_EQ(store.get(notAtHand).text, nullptr);
  EXPECT_NE(store.get(empty).text, nullptr);
  // The allowance spent, texts keep only their place.
  for (int i = 0; i < 9; ++i) store.add(100 + i * 20, 10, shortText.data());
  // The first 10 bytes plus nine adds of 10 make exactly 100, so this one finds no room.
  const AnswerStore::Id late = store.add(900, 10, shortText.data());
  EXPECT_EQ(store.get(late).text, nullptr);
  EXPECT_EQ(store.get(late).offset, 900u);
}

TEST(AnswerStoreTest, AnswersNeverMoveAsMoreAreAdded) {
  AnswerStore store(64 << 20, 64 << 10);
  const std::string first = "first answer";
  const AnswerStore::Id id = store.add(0, first.size(), first.data());
  const char* text = store.get(id).text;
  // So many adds make the store grow; the first text's address must still hold.
  for (int i = 1; i < 100000; ++i) {
    const std::string more = "answer " + std::to_string(i);
    store.add(static_cast<uint64_t>(i) * 100, more.size(), more.data());
  }
  EXPECT_EQ(store.get(id).text, text);
  EXPECT_EQ(std::string(text, first.size()), first);
  EXPECT_EQ(store.count(), 100000u);
  store.setLength(id, 5);
  EXPECT_EQ(store.get(id).length, 5u);
  store.clear();
  EXPECT_EQ(store.count(), 0u);
}

}  // namespace
