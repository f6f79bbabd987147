// The run clock: time step, start time and the clock step of every pass.
#pragma once

#include <optional>
#include <string>

namespace kavro {

struct main_state;

// A calendar date and time of day.
struct calendar_instant {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double seconds = 0.0;  // real seconds of the minute
};

// Julian date in days (a day begins at noon) of a calendar date and time.
double julian_date(int year, int month, int day, int hour, int minute, double seconds);
// The calendar date of Julian date `jd`, taken 0.01 s later so that a time
// that is a whole second up to round-off falls on its own second.
calendar_instant calendar_date(double jd);
// Julian date `jd` as "yyyy-mm-dd hh:mm", for messages.
std::string minute_date_text(double jd);
// Day of the year (1 on 1 January), Gregorian leap years.
int day_of_year(int year, int month, int day);
bool is_leap_year(int year);
// Days of `month` (1..12) of `year`, Gregorian leap years as julian_date
// counts them; 31 for a month outside 1..12.
int days_in_month(int year, int month);
// Why a dated row is no time of the calendar, or empty when it is one: a
// year from 1000 to 9999 (a smaller one is a lost digit), a month from 1 to
// 12, a day within its month, an hour from 0 to 23 and a minute from 0 to
// 59. With `hour_24_ok` (files that count their hours 1 to 24), 24:00 is
// taken as the end of its day. julian_date would roll a date outside the
// calendar into another one without a word.
std::string calendar_fault(int year, int month, int day, int hour, int minute, bool hour_24_ok);

// Time step, output intervals and the checks of the run's timing cards.
void setup_time_step(main_state& ms);
// Start time of the run and the schedules of every timed process; sets keep_running.
void setup_start_time(main_state& ms);
// start_yyyymmdd and start_hhmm from the run's start `start` (Julian): the
// first hour of the weather, START_DATE and START_TIME, the first rain
// event's first line or the host's event, whichever the run starts at.
void set_start_stamp(main_state& ms, double start);
// The current date, start_hhmm and start_yyyymmdd from the cards START_DATE
// and START_TIME; returns their Julian date.
double set_date_from_start_cards(main_state& ms);
// The first hour of the weather data (Julian), where a long-term run
// without START_DATE starts; known once the weather header is read.
double weather_start_time(const main_state& ms);
// The time the run's first pass runs at (Julian), as setup_start_time will
// set it: the host's event, the START_DATE or the first weather hour of a
// long-term run, the start date of uniform rain, else the first rain event.
// Known once the weather header and the rain events are read; RELATIVE time
// series are shifted by it.
double run_start_time(const main_state& ms);
// Advances the clock by one time step (now = start + step number * step).
void advance_clock(main_state& ms);
// Moves the clock onto the step before `target`, so that the next pass runs
// at `target` (to the step grid): skips a dry spell between events.
void jump_clock_to(main_state& ms, double target);

// Seconds from Julian date `from` to `to`, to the millisecond: Julian dates
// of this era carry some 40 microseconds of round-off, which would otherwise
// make every step a little longer or shorter than the step it is.
double seconds_between(double from, double to);

// The next time of a schedule parked for good (Julian days): no pass comes
// within the timing tolerance of it.
inline constexpr double never_time = 1.0e30;

// An interval of `seconds` stretched to a whole number of the run's passes
// (at least one): a step whose clock fell between two passes would never
// fall due, since a process acts only at a pass within the timing tolerance
// of its time.
double whole_passes_interval(const main_state& ms, double seconds);

// True when a process whose next time is `when` acts in this pass (within
// the timing tolerance of now).
bool is_due(const main_state& ms, double when);
// The first pass of a run that continues another from its hotstarts: it
// stands at that run's end, whose rain that run applied.
bool first_pass_of_continued_run(const main_state& ms);
// That pass, where the run it continues ended with its surface step due
// (its weather ended in the rain): this run takes that step, over the rain
// period that run left, before its own periods start.
bool takes_surface_step_left_due(const main_state& ms);
// Rain a continued run read as still on at its start (the run it continues
// had not passed its event's last gauge line) where its own gauge has no
// event raining: the run that was not cut still rains in that pass, and its
// last line stops the rain at the pass's end.
bool rain_carried_from_cut_run(const main_state& ms);
// Start time of event `event` of the precipitation file (from 1); nothing
// when the file has no such event.
std::optional<double> event_start_entry(const main_state& ms, long event);
// Start time of the event after the current one; nothing at the last event.
std::optional<double> next_event_start_time(const main_state& ms);

}  // namespace kavro
