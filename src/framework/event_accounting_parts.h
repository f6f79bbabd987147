// The later parts of the end-of-event accounting, called in this order by end_event.
#pragma once

namespace kavro {

struct main_state;

// Sediment volumes per size class at the event end and the channel sediment.
void account_sediment(main_state& ms);
// Constituent masses at the event end (kg).
void account_constituents(main_state& ms);
// Constituent l dissolved in the surface water (kg), as the run's books
// measure it: each cell's mass less what the channels took with the water
// that crossed the bank since the last transport step (owed by the cell,
// already in the channel); the water of a lake cell, and its mass, are the
// lake's. Not depth x concentration: the concentration is that of the last
// transport step (between events the depth changes while the transport
// sleeps, and water infiltrated since that step holds its mass until the
// next one books it), and on a built-over cell the water stands on the open
// share.
double surface_dissolved_mass(const main_state& ms, long l);
// Constituent i attached to the suspended sediment of the surface (kg):
// between steps a cell's total holds its dissolved mass too.
double surface_attached_mass(const main_state& ms, long i);
// Constituent i that the sediment of the channel lakes holds (kg): attached
// to what is suspended, settled with it to the lake bed, or on its way from
// it to the lake's dissolved mass.
double lake_attached_mass(const main_state& ms, long i);
// Constituent l on its way between the surface and the soil (kg): handed to
// the soil less what the surface took from it, and the attached mass on the
// bed, all booked by the soil at its next step; 0 without soil transport.
double pending_soil_mass(const main_state& ms, long l);
// Basin mean of the relative soil water at the event end.
void measure_final_soil_moisture(main_state& ms);
// The calibration output line and the calibration buffer entries of the event.
void hand_over_to_calibrator(main_state& ms);

}  // namespace kavro
