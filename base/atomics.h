// Words of plain records that several threads share are plain integers and pointers accessed
// through std::atomic_ref: the one atomics idiom of the tree (host/, below this layer, spells
// the same std::atomic_ref out). These helpers name the orderings the codec uses.
#pragma once

#include <atomic>
#include <type_traits>

namespace zx {

template <typename T>
T LoadRelaxed(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}
template <typename T>
T LoadAcquire(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}
template <typename T>
void StoreRelaxed(T& word, std::type_identity_t<T> value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}
template <typename T>
void StoreRelease(T& word, std::type_identity_t<T> value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}
// A word that several threads store the same value into (fields of a picture every slice
// sets): stored only when it differs, so that the threads never race on it.
template <typename T>
void StoreIfChanged(T& word, std::type_identity_t<T> value) {
    if (LoadRelaxed(word) != value) StoreRelaxed(word, value);
}
// Returns the value before the addition.
template <typename T>
T FetchAdd(T& word, std::type_identity_t<T> amount,
           std::memory_order order = std::memory_order_acq_rel) {
    return std::atomic_ref<T>(word).fetch_add(amount, order);
}

}  // namespace zx
