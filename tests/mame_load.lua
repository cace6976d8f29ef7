-- Drives MAME's ZX81 through the ROM's own LOAD: types LOAD "" once the ROM
-- has set up, plays the cassette, and writes every byte that LOAD puts into
-- memory from 16393 (VERSN) up to E_LINE - 1 to the file named by
-- MAME_LOAD_DUMP, then ends MAME. The bytes are taken as LOAD writes them (a
-- write tap), not read back afterwards: a program saved from a running line
-- starts at once after its load and changes its own variables, display and
-- system variables (FRAMES, CDFLAG) before any later look would see them.
-- A load that has not ended 30 emulated seconds after the tape's end
-- writes no file.

local kVersn = 16393          -- the first byte a save holds
local kELine = 16404          -- E_LINE: the save ends at the byte before it
local kSetUpFrames = 200      -- the ROM has cleared and checked its 16K by then (4 s)
local kPlayFrames = 50        -- after ENTER, as a person presses PLAY: LOAD is listening by then
local kGraceSeconds = 30      -- after the tape's end, for a load to end

local machine = manager.machine
local memory = machine.devices[":maincpu"].spaces["program"]
local cassette = machine.cassettes[":cassette"]
local dump_path = assert(os.getenv("MAME_LOAD_DUMP"), "MAME_LOAD_DUMP names the dump file")

local frames = 0
local typed_at = nil     -- the frame the last key went in
local played_at = nil   -- emulated time the cassette started, in seconds
local loaded = {}   -- the bytes LOAD wrote, in order, from VERSN up
local tap = nil           -- kept, or the tap goes with the garbage

local function ExpectedEnd()
  -- E_LINE as the load itself brought it: image bytes 11 and 12.
  if #loaded < kELine - kVersn + 2 then return nil end
  return loaded[kELine - kVersn + 1] + 256 * loaded[kELine - kVersn + 2]
end

-- MAME 0.251 ended by machine:exit() from a Lua callback crashes on its way
-- out about half the time; with the dump closed nothing is left to keep, so
-- the process ends at once, with status 0.
local function Finish(note)
  print("mame_load: " .. note)
  io.stdout:flush()
  os.exit(0)
end

local function WriteDump()
  local file = assert(io.open(dump_path, "wb"))
  for i = 1, #loaded do file:write(string.char(loaded[i])) end
  file:close()
  Finish(string.format("LOAD wrote %d bytes, E_LINE %d, at %.2f s of the tape of %.2f s",
                       #loaded, ExpectedEnd(), cassette.position, cassette.length))
end

-- LOAD stores the bytes one after another from VERSN up; nothing else writes
-- there meanwhile (the ROM runs FAST, its stack sits below RAMTOP). A write
-- to the next address is the next byte; the one before E_LINE is the last.
local function OnWrite(offset, data)
  if offset == kVersn + #loaded then
    loaded[#loaded + 1] = data & 0xff
    local e_line = ExpectedEnd()
    if e_line and kVersn + #loaded >= e_line then WriteDump() end
  end
end

emu.register_frame_done(function()
  frames = frames + 1
  if frames == kSetUpFrames then
    -- K mode: J is LOAD; " is SHIFT+P, which the natural keyboard presses for '"'.
    machine.natkeyboard:post('j""\n')
    typed_at = frames
  elseif typed_at and not machine.natkeyboard.empty then
    typed_at = frames
  elseif typed_at and not tap and frames >= typed_at + kPlayFrames then
    tap = memory:install_write_tap(kVersn, 0xffff, "mame_load", OnWrite)
    cassette:play()
    played_at = machine.time:as_double()
  elseif played_at and machine.time:as_double() - played_at >= cassette.length + kGraceSeconds then
    Finish(string.format("no load ended: LOAD wrote %d bytes in the %.2f s of the tape and %d s after it",
                         #loaded, cassette.length, kGraceSeconds))
  end
end)
