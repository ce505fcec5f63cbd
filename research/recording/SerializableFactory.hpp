// The type factory: turns a data-type identifier back into an empty message
// object of the class registered for it (current and obsolete identifiers
// alike), and copies messages through their class's copy constructor. An
// identifier without a class gets an UmrBlobMessage, which keeps the bytes.
// Every registry entry also owns one instance of its class, its storage
// object; SerializableBuffer hands these out as reusable read targets.
//
// After construction the registry is only read, so one factory may serve
// several threads; the storage objects are not touched by these operations.
#pragma once

#include "research/messages/DataType.hpp"
#include "research/messages/Serializable.hpp"
#include "research/recording/SerializableFactoryInfo.hpp"
#include "research/runtime/Types.hpp"

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace vard::research {

class SerializableFactory
{
public:
    // One registry entry.
    class SerializableCallbacks
    {
    public:
        using NewFunction = std::function<Serializable*()>;
        using CopyFunction = std::function<Serializable*(const Serializable&)>;

        SerializableCallbacks() = default;
        // Creates the entry's storage object with `create`.
        SerializableCallbacks(NewFunction create, CopyFunction copy);
        // The storage object is copied (made anew for a class without a copy
        // function), so every entry has one of its own.
        SerializableCallbacks(const SerializableCallbacks& other);
        SerializableCallbacks& operator=(const SerializableCallbacks& other);
        ~SerializableCallbacks() = default;

        std::unique_ptr<Serializable> m_storageObject;
        NewFunction m_newFunction;
        CopyFunction m_copyFunction;
    };

    // Number of buckets of the registry; it holds fewer than half as many keys.
    static constexpr std::size_t g_maxSizeCallbackMap = 400;

    // Builds the full registry. std::runtime_error when the built-in table
    // repeats an identifier or holds one without a name.
    SerializableFactory();
    SerializableFactory(const SerializableFactory&) = delete;
    SerializableFactory& operator=(const SerializableFactory&) = delete;
    ~SerializableFactory() = default;

    // A new, empty object of the class registered for `type` (the caller owns
    // it); an UmrBlobMessage for an unregistered identifier. Null, with a
    // trace line, for the refused identifiers 0x2600, 0x2800 and 0x2221.
    Serializable* getNewObject(DataType type) const;
    // A new copy of `message`, chosen by its getDataType(); null for the
    // refused identifiers. Also null, with an Error line, when the object is
    // not of the class registered under its identifier or that class cannot
    // be copied, so a listener on a publishing thread just skips it.
    Serializable* copyObject(const Serializable& message) const;
    // A copy without any trace line, for callers that keep a message they
    // cannot copy in another form: null when the object is not of the class
    // registered under its identifier (an unregistered identifier: not an
    // UmrBlobMessage) or that class cannot be copied.
    Serializable* tryCopyObject(const Serializable& message) const;
    // Every key with its name.
    SerializableFactoryInfo getFactoryInfo() const;

    template <class T>
    static Serializable* newT()
    {
        return new T();
    }
    template <class T>
    static Serializable* copyT(const Serializable& message)
    {
        return new T(dynamic_cast<const T&>(message));
    }

protected:
    // Registers T under its current identifier and up to seven obsolete
    // ones; 0 stands for none.
    template <class T>
    void registerType(DataType current, DataType o1 = DataTypeUndefined, DataType o2 = DataTypeUndefined,
                      DataType o3 = DataTypeUndefined, DataType o4 = DataTypeUndefined,
                      DataType o5 = DataTypeUndefined, DataType o6 = DataTypeUndefined,
                      DataType o7 = DataTypeUndefined)
    {
        SerializableCallbacks::CopyFunction copy;
        if constexpr (std::is_copy_constructible_v<T>) {
            copy = &copyT<T>;
        }
        const SerializableCallbacks entry(&newT<T>, std::move(copy));
        for (DataType type : {current, o1, o2, o3, o4, o5, o6, o7}) {
            insertIntoMap(type, entry);
        }
    }
    // Identifier 0 is ignored; a repeated identifier or one without a name
    // throws std::runtime_error through the library's throw helper.
    void insertIntoMap(DataType type, const SerializableCallbacks& entry);

    // The storage object of the entry under `type`; null when there is none.
    Serializable* getStorageObject(UINT16 type) const;

    // For the identifiers that no class can read (0x2600, 0x2800, 0x2221):
    // writes their trace line and returns true. The first-generation WGS84
    // type 0x2600 arrives from files and peers, so it is traced at level Error
    // and refused like the others instead of stopping the reading thread.
    static bool traceRefusedType(UINT16 type);

private:
    std::unordered_map<UINT16, SerializableCallbacks> m_callbackMap;
};

} // namespace vard::research
