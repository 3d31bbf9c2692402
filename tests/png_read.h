/*
 * Reading a PNG back with the platform's own decoder (libpng natively, GDI+ on Windows), so tests
 * of written images do not trust the renderer's encoder.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

/* The image as RGB rows, top first, three bytes a pixel; false if the file is no readable PNG. */
bool read_png_rgb(const std::filesystem::path& path, int& width, int& height, std::vector<uint8_t>& rgb);

/* The same for PNG bytes in memory. */
bool read_png_rgb(std::span<const uint8_t> png, int& width, int& height, std::vector<uint8_t>& rgb);
