// A card list that the session's lists share.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "workbook/card.h"

namespace rz::study {

// Never changed once made, so the study order in sheet order is the source
// list itself rather than a copy of it, and a list replaced while another
// still refers to it stays whole.
class SharedCardList {
  public:
    SharedCardList() = default;
    SharedCardList(workbook::CardList list)
        : list_(std::make_shared<const workbook::CardList>(std::move(list))) {}

    const workbook::CardList& get() const { return list_ ? *list_ : empty_list(); }
    operator const workbook::CardList&() const { return get(); }
    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const workbook::CardPtr& operator[](std::size_t i) const { return get()[i]; }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    // The same list (not merely equal cards); an empty list is no list.
    bool is(const SharedCardList& other) const { return list_ && list_ == other.list_; }

  private:
    static const workbook::CardList& empty_list() {
        static const workbook::CardList none;
        return none;
    }
    std::shared_ptr<const workbook::CardList> list_;
};

}  // namespace rz::study
