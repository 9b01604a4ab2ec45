#include "core/json.hpp"

namespace melvo::json {

namespace {

bool hasChildren(const Value& v) { return !v.items().empty() || !v.members().empty(); }

}  // namespace

// The copy is made level by level: every pending pair is a source node whose
// children still have to be copied into an already placed destination node.
Value::Value(const Value& other) : kind_(other.kind_), bool_(other.bool_), text_(other.text_) {
    std::vector<std::pair<const Value*, Value*>> pending{{&other, this}};
    while (!pending.empty()) {
        auto [src, dst] = pending.back();
        pending.pop_back();
        const auto shallow = [](const Value& s) {
            Value d;
            d.kind_ = s.kind_;
            d.bool_ = s.bool_;
            d.text_ = s.text_;
            return d;
        };
        // Reserved up front, so the addresses handed to `pending` stay valid.
        dst->items_.reserve(src->items_.size());
        for (const Value& item : src->items_) {
            dst->items_.push_back(shallow(item));
            if (hasChildren(item)) pending.emplace_back(&item, &dst->items_.back());
        }
        dst->members_.reserve(src->members_.size());
        for (const Member& m : src->members_) {
            dst->members_.emplace_back(m.first, shallow(m.second));
            if (hasChildren(m.second)) pending.emplace_back(&m.second, &dst->members_.back().second);
        }
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}

// Children that have children of their own are moved onto a work list and
// emptied there, so no destructor ever runs on a node that still has a subtree.
Value::~Value() {
    bool deep = false;
    for (const Value& item : items_) deep = deep || hasChildren(item);
    for (const Member& m : members_) deep = deep || hasChildren(m.second);
    if (!deep) return;

    std::vector<Value> work;
    const auto takeChildren = [&work](Value& v) {
        for (Value& item : v.items_) {
            if (hasChildren(item)) work.push_back(std::move(item));
        }
        for (Member& m : v.members_) {
            if (hasChildren(m.second)) work.push_back(std::move(m.second));
        }
        v.items_.clear();
        v.members_.clear();
    };
    takeChildren(*this);
    while (!work.empty()) {
        Value v = std::move(work.back());
        work.pop_back();
        takeChildren(v);
    }
}

Value Value::numberLiteral(std::string literal) {
    Value v;
    v.kind_ = Kind::Number;
    v.text_ = std::move(literal);
    return v;
}

Value Value::array(std::vector<Value> items) {
    Value v;
    v.kind_ = Kind::Array;
    v.items_ = std::move(items);
    return v;
}

Value Value::object(std::vector<Member> members) {
    Value v;
    v.kind_ = Kind::Object;
    v.members_ = std::move(members);
    return v;
}

Value Value::record(std::vector<Member> fields) {
    Value v;
    v.kind_ = Kind::Record;
    v.members_ = std::move(fields);
    return v;
}

Value& Value::push(Value v) {
    if (kind_ == Kind::Null) kind_ = Kind::Array;
    items_.push_back(std::move(v));
    return *this;
}

Value& Value::set(std::string key, Value v) {
    if (kind_ == Kind::Null) kind_ = Kind::Object;
    if (kind_ == Kind::Object) {
        for (Member& m : members_) {
            if (m.first == key) {
                m.second = std::move(v);
                return *this;
            }
        }
    }
    members_.emplace_back(std::move(key), std::move(v));
    return *this;
}

const Value* Value::find(std::string_view key) const {
    for (const Member& m : members_) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

}  // namespace melvo::json
