insert into lbr2.IPM_PHOTOS (
  PHOTO_ID,
  PHOTO,
  PHOTO_TN,
  MODIFIED,
 MODIFIER
)
values (
  :PHOTO_ID,
  :PHOTO,
  :PHOTO_TN,
  timestamp(current date, current time),
  :MODIFIER
)