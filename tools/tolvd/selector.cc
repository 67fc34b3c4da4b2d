// Select strings over profile resources, evaluated with qv_select.
// Thread-safety: see selector.h.
#include "selector.h"

#include <vector>

#include "lv.h"
#include "select_cache.h"

namespace tolvd {

Selector::Selector() = default;
Selector::~Selector() = default;

bool Selector::compile(const ClassInfo& c, bool has_select, const std::string& text,
                       tolv::wire::ErrorInfo* err) {
  // With expr_ null, match() accepts every resource, so a caller must not go on to match after
  // compile() returned false.
  expr_.reset();
  names_.clear();
  // Blank text counts as no selection: " \t" has no other character, so expr_ stays null.
  if (!has_select || text.find_first_not_of(" \t") == std::string::npos) return true;
  std::string why;
  expr_ = SelectCache::shared().get(text, &why);
  if (!expr_) {
    *err = makeError(TOLV_EBADSELECT, why);
    return false;
  }
  for (const auto& name : expr_->attributes()) {
    // Points into the expression's own attribute list, so names_ is usable only while expr_ holds
    // it.
    names_.push_back(&name);
    if (name == "ResourceHandle") continue;
    const auto* d = c.findAttrAnyKind(name);
    // An attribute of any other kind is refused just like an unknown one.
    if (d == nullptr || (d->kind != LV_ATTR_PERSISTENT && d->kind != LV_ATTR_DYNAMIC)) {
      *err = makeError(TOLV_EATTRNOTDEF, "The attribute \"" + name +
                                             "\" is not defined for the resource class \"" + c.name + "\".");
      expr_.reset();
      return false;
    }
  }
  row_.reserve(names_.size());
  return true;
}

bool Selector::match(const Resource& r, tolv::wire::ErrorInfo* err) const {
  if (!expr_) return true;
  std::vector<qv_select::Field>& row = row_;
  row.clear();
  qv_value_t none;
  none.val_uint64 = 0;
  for (const std::string* name : names_) {
    if (*name == "ResourceHandle") {
      qv_value_t hv;
      // The field borrows r's handle rather than copying it; the pointer left in row_ afterwards
      // must not be used once r is gone.
      hv.ptr_rsrc_handle = const_cast<qv_resource_handle_t*>(&r.handle);
      row.push_back({*name, QV_RSRC_HANDLE_PTR, hv});
      continue;
    }
    auto it = r.values.find(*name);
    // A resource without a value still gets a field, typed QV_NONE.
    if (it == r.values.end())
      row.push_back({*name, QV_NONE, none});
    else
      row.push_back({*name, it->second.type(), it->second.raw()});
  }
  std::string why;
  qv_select::Match m = expr_->evaluate(row, {}, &why);
  // Both an error and a plain mismatch return false; only the error writes *err, so callers tell
  // them apart by it.
  if (m == qv_select::Match::kError) {
    *err = makeError(TOLV_EBADSELECT, "select string \"" + expr_->text() + "\": " + why);
    return false;
  }
  return m == qv_select::Match::kYes;
}

}  // namespace tolvd
