#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

// One record of the payload, raw text up to and including its ")": a view into the payload that
// its SignalList keeps alive. Valid as long as some SignalList holding that payload lives.
using SignalRecord = std::string_view;

// The records of one payload in payload order; duplicates allowed, never sorted. The list owns
// the payload text once and holds each record as an offset and a length into it, so accepting a
// payload costs one allocation for the list instead of one string per record, and a copy of the
// list shares the text.
class SignalList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = SignalRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = SignalRecord;

        const_iterator() = default;
        SignalRecord operator*() const { return (*list_)[index_]; }
        SignalRecord operator[](difference_type n) const {
            return (*list_)[index_ + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++index_;
            return old;
        }
        const_iterator& operator--() {
            --index_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --index_;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            index_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            index_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator at, difference_type n) { return at += n; }
        friend const_iterator operator+(difference_type n, const_iterator at) { return at += n; }
        friend const_iterator operator-(const_iterator at, difference_type n) { return at -= n; }
        friend difference_type operator-(const_iterator a, const_iterator b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const_iterator a, const_iterator b) { return a.index_ == b.index_; }
        friend auto operator<=>(const_iterator a, const_iterator b) {
            return a.index_ <=> b.index_;
        }

    private:
        friend class SignalList;
        const_iterator(const SignalList* list, std::size_t index) : list_(list), index_(index) {}
        const SignalList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = SignalRecord;
    using size_type = std::size_t;

    SignalList() = default;
    // A list of the given records, in order (their text is copied into one payload).
    SignalList(std::initializer_list<std::string_view> records);

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    SignalRecord operator[](std::size_t i) const {
        const Span& span = spans_[i];
        return SignalRecord(text_->data() + span.offset, span.length);
    }
    SignalRecord front() const { return (*this)[0]; }
    SignalRecord back() const { return (*this)[spans_.size() - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, spans_.size()); }

    void clear();
    // Appends a copy of record's text as one more record.
    void push_back(std::string_view record);

    friend bool operator==(const SignalList& a, const SignalList& b);

private:
    friend SignalList SplitRecords(std::shared_ptr<const std::string> payload);

    struct Span {
        std::size_t offset;
        std::size_t length;
    };
    // Shared between copies and never changed while shared; push_back copies it first.
    std::shared_ptr<const std::string> text_;
    std::vector<Span> spans_;
};

// Cuts the payload after every ")". Text after the last ")" is dropped. The list keeps the
// payload alive without copying it.
SignalList SplitRecords(std::shared_ptr<const std::string> payload);
// The same for a payload the caller keeps: the list holds its own copy of the text.
SignalList SplitRecords(std::string_view payload);

// The value of key in text (a record or a whole payload): first occurrence of key, skip one
// separator character, up to the first "," after the key, or the first ")" when no "," follows.
// Returns the empty text when the value would have no characters.
std::string ExtractField(std::string_view text, std::string_view key);
// The same value as a view into text, for callers that only look at it.
std::string_view ExtractFieldView(std::string_view text, std::string_view key);

// The first 6 characters of the record's "Symbol" value (all of it when shorter).
std::string ShortSymbol(std::string_view record);
// The same as a view into the record.
std::string_view ShortSymbolView(std::string_view record);

}  // namespace orvanel
