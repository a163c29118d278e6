// A per-thread object that is destroyed with its thread, however late in the thread's life it is
// first used.
//
// A C++ thread_local with a destructor is not enough in a library that lives in someone else's
// process: a host's thread-specific-data destructor may call the library while the thread ends,
// after the C++ thread_local destructors have already run. An object first touched then has its
// destructor registered too late to ever be called, and its memory outlives the thread. The
// thread-specific-data destructors, on the other hand, are called again for values that were set
// while they ran (up to PTHREAD_DESTRUCTOR_ITERATIONS rounds), so an object registered there is
// freed even when the registration comes from one of them.
#pragma once

#include <pthread.h>

#include <cstdlib>

namespace vorelin::platform::thread_owned {

template <class T>
class ThreadOwned {
public:
    // The calling thread's object, or null when it has none yet. Never allocates.
    static T* find() { return current(); }

    // The calling thread's object, created on first use; null when the thread cannot register one
    // (no thread-specific-data key or no memory for its value), in which case nothing is kept.
    static T* get() {
        T*& mine = current();
        if (mine != nullptr) return mine;
        const pthread_key_t* owner = key();
        if (owner == nullptr) return nullptr;
        T* created = new T();
        if (::pthread_setspecific(*owner, created) != 0) {
            delete created;
            return nullptr;
        }
        mine = created;
        return created;
    }

private:
    // Trivially destructible, so it stays readable until the thread's storage is released.
    static T*& current() {
        thread_local T* object = nullptr;
        return object;
    }

    static void destroy(void* object) {
        current() = nullptr;  // a later use in this thread's end starts afresh
        delete static_cast<T*>(object);
    }

    // One key per process, never deleted: the library is not unloaded while threads may still
    // hold values (it is linked -z nodelete).
    static const pthread_key_t* key() {
        static const struct Key {
            pthread_key_t key{};
            bool created = ::pthread_key_create(&key, &destroy) == 0;
        } process_key;
        return process_key.created ? &process_key.key : nullptr;
    }
};

}  // namespace vorelin::platform::thread_owned
