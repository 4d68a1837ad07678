// Symbol visibility of the project's shared libraries. Every target is built with hidden
// symbols: what a module exports is marked; everything else stays inside the module.
//
//   KV_EXPORT         on one declaration or definition (a function, a class, a variable);
//                     add extern "C" for entry points looked up by name.
//   KV_EXPORTS_BEGIN  before the declarations of a public header (after its includes), and
//   KV_EXPORTS_END    after them: everything declared in between is exported.
#pragma once

#define KV_EXPORT __attribute__((visibility("default")))
#define KV_EXPORTS_BEGIN _Pragma("GCC visibility push(default)")
#define KV_EXPORTS_END _Pragma("GCC visibility pop")
