# The libraries of the browser build under the names pkg-config gives them on the other
# platforms, so every target links the same list: libmpg123, libjpeg-turbo and KissFFT built
# for wasm by tools/make-web-libs.sh into QB_WASM_LIBS, stb's headers from Debian, and GL's
# headers from Emscripten (web/gl_layer.cpp draws the calls on WebGL 2). No SDL and no sound
# server: the page is the window and plays the music (sound/web_outputs.cpp).
set(QB_WASM_LIBS "" CACHE PATH "Folder of the wasm libraries (the last line of tools/make-web-libs.sh)")
foreach(library libmpg123 libturbojpeg libkissfft-float)
  if(NOT EXISTS "${QB_WASM_LIBS}/lib/${library}.a")
    message(FATAL_ERROR "web: no ${QB_WASM_LIBS}/lib/${library}.a; QB_WASM_LIBS must name the folder "
      "tools/make-web-libs.sh prints last")
  endif()
endforeach()

function(wasm_library name file)
  add_library(PkgConfig::${name} INTERFACE IMPORTED)
  target_include_directories(PkgConfig::${name} INTERFACE ${QB_WASM_LIBS}/include)
  target_link_libraries(PkgConfig::${name} INTERFACE ${QB_WASM_LIBS}/lib/${file})
endfunction()
wasm_library(MPG123 libmpg123.a)
wasm_library(TURBOJPEG libturbojpeg.a)
wasm_library(KISSFFT libkissfft-float.a)

add_library(PkgConfig::STB INTERFACE IMPORTED)
target_include_directories(PkgConfig::STB INTERFACE /usr/include/stb)
add_library(PkgConfig::GL INTERFACE IMPORTED)
