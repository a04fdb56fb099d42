#include "core/capability_dependency.hpp"

#include <type_traits>
#include <utility>

#include "core/identifier.hpp"

namespace quorlet {

std::string to_string(const InputValueSelector& selector) {
    return std::string(enum_name(selector.kind)) + ":" + selector.value;
}

void write_json(JsonWriter& out, const InputValueSelector& selector) {
    out.begin_object();
    out.field("kind", selector.kind);
    out.field("value", selector.value);
    out.end_object();
}

Result<void> read_json(const JsonValue& json, InputValueSelector& out) {
    InputValueSelectorKind kind{};
    std::string value;
    ObjectReader reader(json, "InputValueSelector");
    reader.required("kind", kind);
    reader.required("value", value);
    if (auto read = reader.finish(); !read) return read;
    const std::string_view identifier_kind =
        kind == InputValueSelectorKind::input_id ? input_id_kind : schema_family_id_kind;
    if (auto checked = check_canonical_identifier(identifier_kind, value); !checked) {
        return fail_at(json, std::move(checked.error().message));
    }
    out = InputValueSelector{kind, std::move(value)};
    return {};
}

void write_json(JsonWriter& out, const CapabilityDependency& dependency) {
    const std::string_view name = capability_dependency_names[dependency.index()];
    std::visit(
        [&](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_empty_v<T>) {
                out.string(name);
            } else if constexpr (std::is_same_v<T, UpstreamCapabilityDependency>) {
                out.begin_object();
                out.field(name, alternative.capability_id);
                out.end_object();
            } else {
                out.begin_object();
                out.field(name, alternative);
                out.end_object();
            }
        },
        dependency);
}

namespace {

template <std::size_t I>
Result<void> read_alternative(const JsonValue& json, const VariantForm& form, CapabilityDependency& out) {
    using T = std::variant_alternative_t<I, CapabilityDependency>;
    if constexpr (std::is_empty_v<T>) {
        if (auto unit = expect_unit_variant(form); !unit) return unit;
        out.emplace<I>();
        return {};
    } else {
        constexpr bool newtype = std::is_same_v<T, UpstreamCapabilityDependency>;
        auto payload = expect_variant_payload(json, form, newtype ? "newtype variant" : "struct variant");
        if (!payload) return std::unexpected(std::move(payload.error()));
        T value{};
        if constexpr (newtype) {
            IdentifierTarget target{capability_id_kind, &value.capability_id};
            if (auto read = read_value(**payload, target); !read) return read;
        } else {
            if (auto read = read_value(**payload, value); !read) return read;
        }
        out.emplace<I>(std::move(value));
        return {};
    }
}

template <std::size_t... I>
Result<void> read_by_index(const JsonValue& json, const VariantForm& form, CapabilityDependency& out,
                           std::index_sequence<I...>) {
    using Reader = Result<void> (*)(const JsonValue&, const VariantForm&, CapabilityDependency&);
    static constexpr Reader readers[] = {&read_alternative<I>...};
    return readers[form.index](json, form, out);
}

}  // namespace

Result<void> read_json(const JsonValue& json, CapabilityDependency& out) {
    auto form = read_variant(json, capability_dependency_names);
    if (!form) return std::unexpected(std::move(form.error()));
    return read_by_index(json, *form, out,
                         std::make_index_sequence<std::variant_size_v<CapabilityDependency>>());
}

}  // namespace quorlet
